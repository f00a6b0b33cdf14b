vantrel_add_fuzzer(evt3_decoder_fuzz ${CMAKE_CURRENT_LIST_DIR}/evt3_decoder_fuzz.cpp)
