# Installs the library, its header, a pkg-config file and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvane_utils)
install(TARGETS korvane_utils EXPORT korvane_utils-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/korvane_utils.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT korvane_utils-targets NAMESPACE korvane:: DESTINATION ${KORVANE_CMAKE_DIR})

configure_package_config_file(cmake/korvane_utils-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/korvane_utils-config.cmake INSTALL_DESTINATION ${KORVANE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/korvane_utils-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvane_utils-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/korvane_utils-config-version.cmake
        DESTINATION ${KORVANE_CMAKE_DIR})

file(RELATIVE_PATH KORVANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/korvane_utils.pc.in ${CMAKE_CURRENT_BINARY_DIR}/korvane_utils.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvane_utils.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(KORVANE_BUILD_TOOLS)
  install(TARGETS plog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
