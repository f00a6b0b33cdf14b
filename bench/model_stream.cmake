# The sensor model's stream with a real recording's word mix, shared by the benchmarks.
add_library(vantrel_bench_model_stream STATIC ${CMAKE_CURRENT_LIST_DIR}/model_stream.cpp)
target_link_libraries(vantrel_bench_model_stream PUBLIC vantrel_driver vantrel_sensor_model)
