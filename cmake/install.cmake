include(CMakePackageConfigHelpers)

install(TARGETS vantrel_driver EXPORT vantrelTargets
  LIBRARY DESTINATION lib
  INCLUDES DESTINATION include)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vantrel DESTINATION include)

# The CMake package finds everything relative to its own place, so the
# installed tree may be moved.
install(EXPORT vantrelTargets NAMESPACE vantrel:: DESTINATION lib/cmake/vantrel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vantrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vantrelConfig.cmake
  INSTALL_DESTINATION lib/cmake/vantrel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantrelConfig.cmake ${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  DESTINATION lib/cmake/vantrel)

# The pkg-config file names the prefix installed to, known only when installing.
install(CODE "set(VANTREL_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/vantrel.pc.in\")
  set(VANTREL_PC_OUTPUT \"${PROJECT_BINARY_DIR}/pkgconfig/vantrel.pc\")
  set(VANTREL_VERSION \"${PROJECT_VERSION}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/write_pkg_config.cmake)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/vantrel.pc DESTINATION lib/pkgconfig)

# Last of the install rules, so that it sees everything installed before it.
install(CODE "set(VANTREL_READELF \"${CMAKE_READELF}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/report_debug_info.cmake)
