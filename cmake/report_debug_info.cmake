# Run at the end of `cmake --install`: when the installed library and programs
# carry debug information (a Debug or RelWithDebInfo build installed without
# --strip), say how much of their size it is and how to leave it out.
# Expects VANTREL_READELF (empty when the toolchain has no readelf).
if(CMAKE_INSTALL_DO_STRIP OR NOT VANTREL_READELF)
  return()
endif()

set(debug_bytes 0)
set(total_bytes 0)
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(NOT installed MATCHES "(/bin/[^/]+|\\.so[.0-9]*)$" OR IS_SYMLINK "${installed}")
    continue()
  endif()
  execute_process(COMMAND "${VANTREL_READELF}" -S -W "${installed}"
    OUTPUT_VARIABLE sections ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    continue()  # not an ELF file
  endif()
  file(SIZE "${installed}" file_bytes)
  math(EXPR total_bytes "${total_bytes} + ${file_bytes}")
  # Section lines: [Nr] Name Type Address Off Size ...; sizes are hexadecimal.
  string(REGEX MATCHALL "\\.debug_[a-z_]+ +[A-Z_]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+" debug_sections "${sections}")
  foreach(section IN LISTS debug_sections)
    string(REGEX REPLACE ".* ([0-9a-f]+)$" "\\1" size_hex "${section}")
    math(EXPR debug_bytes "${debug_bytes} + 0x${size_hex}")
  endforeach()
endforeach()

if(debug_bytes GREATER 0)
  math(EXPR debug_mib "(${debug_bytes} + 524288) / 1048576")
  math(EXPR total_mib "(${total_bytes} + 524288) / 1048576")
  message(STATUS "vantrel: debug information is ${debug_mib} MiB of the ${total_mib} MiB of library and "
                 "programs installed; `cmake --install <build> --strip` installs them without it")
endif()
