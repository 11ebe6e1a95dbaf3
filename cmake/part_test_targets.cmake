# One target per part that builds the part and every program its tests
# run, so that `cmake --build build --target PART_tests` followed by
# `ctest -R`/`-L` finds the part's tests (ctest knows a googletest case
# only once its program is built). isp_tests and ispsim_tests are the test
# programs of isp and ispsim themselves and depend on both tools.

# part_tests(TARGET FOLDER [PROGRAM...]): TARGET builds every target that
# FOLDER (a source folder below the top) defines, and the PROGRAMs.
function(part_tests name folder)
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
  add_custom_target(${name})
  add_dependencies(${name} ${targets} ${ARGN})
endfunction()

part_tests(hmi_main_tests hmi_main/tests hmi_main mcu_service)
part_tests(splashctl_tests libsplashctl/tests splashctl)
