# Writes libsplashctl.pc for the prefix the library is installed under.
# Run by `cmake --install` (see CMakeLists.txt), when that prefix is known:
# `--prefix` may differ from the one the build was configured with.
# Variables: TEMPLATE, OUTPUT, PROJECT_VERSION, LIBDIR, INCLUDEDIR (relative
# to the prefix, or absolute), CMAKE_INSTALL_PREFIX.
set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${${kind}}")
    set(PC_${kind} "${${kind}}")
  else()
    set(PC_${kind} "\${prefix}/${${kind}}")
  endif()
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
