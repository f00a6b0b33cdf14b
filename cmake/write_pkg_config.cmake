# Runs when installing (see install.cmake): writes vantrel.pc for the prefix
# the tree is being installed to, which cmake --install --prefix DIR and the
# package generator choose only then. Applications linked through it find the
# library by a run path, unless it lies in /usr/lib where the loader looks anyway.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(VANTREL_PC_RPATH "")
else()
  set(VANTREL_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file("${VANTREL_PC_TEMPLATE}" "${VANTREL_PC_OUTPUT}" @ONLY)
