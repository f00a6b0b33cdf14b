# importCameraConfig on a camera whose tools sit on the in-memory register model.
# That model lives with the emulator, which a fuzzing build may leave out
# (-DVANTREL_BUILD_EMULATOR=OFF): then it is built here on its own.
if(NOT TARGET vantrel_register_file)
  add_subdirectory(${PROJECT_SOURCE_DIR}/emulator/register_file ${PROJECT_BINARY_DIR}/emulator/register_file)
endif()
vantrel_add_fuzzer(import_camera_config_fuzzer
  ${CMAKE_CURRENT_LIST_DIR}/import_camera_config_fuzzer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/tool_camera.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/register_model_interface.cpp)
target_link_libraries(import_camera_config_fuzzer PRIVATE vantrel_register_file)
