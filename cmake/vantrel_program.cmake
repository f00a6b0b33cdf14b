# vantrel_install_program(<target>): installs a program to bin/ with a run path
# relative to itself, so that it finds libvantrel_driver in ../lib wherever the
# tree is installed (cmake --install --prefix DIR, or a package).
set(VANTREL_PROGRAM_RPATH "$ORIGIN/../lib")

function(vantrel_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${VANTREL_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()
