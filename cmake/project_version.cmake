# The project's version (project() in the top-level CMakeLists.txt) for the
# programs: a target that links `project_version` includes
# "project_version.h", which defines PROJECT_VERSION_TEXT. The library's
# VERSION and the Debian package take PROJECT_VERSION directly.
configure_file(${CMAKE_CURRENT_LIST_DIR}/project_version.h.in
               ${PROJECT_BINARY_DIR}/generated/project_version.h @ONLY)
add_library(project_version INTERFACE)
target_include_directories(project_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
