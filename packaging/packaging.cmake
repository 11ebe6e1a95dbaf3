# Installing and the Debian package of the host tools.
#
# `cmake --install` installs every deliverable (each folder's CMakeLists
# has its install rule) in one of two components: "host", the build-host
# tools isp and ispsim with the README, the guides and man pages
# (docs/CMakeLists.txt) and isp's bash completion, and "unit", what runs
# on the unit (hmi_main, mcu_service, libsplashctl). After a build of the
# host tools alone, `cmake --install build --component host` installs them.
# `cpack -G DEB` in the build folder packs the component "host".

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT host)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash_completion/isp
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT host)

# cpack packs what is built; it does not build the whole tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME isp-host-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Build-host tools for the head unit's ISP images and update packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Head-unit software team <headunit@localhost>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL host)
set(CPACK_DEBIAN_HOST_PACKAGE_NAME isp-host-tools)
set(CPACK_DEBIAN_HOST_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION devel)
# isp runs mkimage and the core utilities; dpkg-shlibdeps adds the
# libraries the programs link. `ispsim boot` starts the unit in
# qemu-system-arm; the rest of ispsim and isp work without it.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "u-boot-tools, coreutils")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "qemu-system-arm")
set(CPACK_DEBIAN_HOST_PACKAGE_SHLIBDEPS ON)
include(CPack)

add_test(NAME install_into_destdir
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/install_test.sh
                 ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME debian_package_of_host_tools
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/deb_package_test.sh
                 ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME bash_completion_of_isp
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/completion_test.sh
                 ${CMAKE_CURRENT_LIST_DIR}/bash_completion/isp $<TARGET_FILE:isp>)
