# The Debian package of the SDK, made by CPack from a build tree (see
# scripts/package.sh): whatever `cmake --install` installs (library, headers,
# CMake and pkg-config files, programs, the udev rule, the Python package
# where built), under /usr unless CPACK_PACKAGING_INSTALL_PREFIX says
# otherwise (scripts/package.sh --prefix /opt/vantrel).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vantrel Team <team@vantrel.dev>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "driver library and tools for IMX636/IMX646 USB event cameras
libvantrel_driver finds Prophesee EVK4, EVK5 and RDK3, DVSense Lume and
Vantrel StratoX1 event cameras on the USB bus, configures their sensor,
streams, decodes and records their events, and reads recordings back.
.
The package holds the library with its headers, CMake and pkg-config files,
the vantrel command (list cameras, record, inspect, cut and export
recordings, update firmware), the OpenCV sample programs, the virtual
camera for work without hardware, and a udev rule that gives the plugdev
group access to the cameras.")
# Run-time libraries from the binaries themselves; building applications
# needs the headers the SDK's headers include.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The loader's cache is refreshed by dpkg's ldconfig trigger; the maintainer
# scripts apply the udev rule (and stand in for CPack's own, which would
# call ldconfig directly).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
  ${PROJECT_BINARY_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libusb-1.0-0-dev, nlohmann-json3-dev")
if(TARGET vantrel_python)
  # The compiled module is built for one Python version and imports NumPy.
  set(python_major ${VANTREL_PYTHON_VERSION_MAJOR})
  set(python_minor ${VANTREL_PYTHON_VERSION_MINOR})
  math(EXPR python_next_minor "${python_minor} + 1")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3 (>= ${python_major}.${python_minor}),"
         " python3 (<< ${python_major}.${python_next_minor}), python3-numpy")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config, umockdev")
if(TARGET vantrel_python)
  # vantrel.dask builds its frames with Dask and runs them on distributed workers.
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", python3-dask, python3-distributed")
endif()
include(CPack)
