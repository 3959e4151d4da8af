# Installs the library, its header, a pkg-config file and a CMake package.
# Both name what the bindings installed (bindings/java, bindings/rust).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(KORVANE_JAVA_INSTALLED GLOBAL PROPERTY KORVANE_JAVA_INSTALLED)
get_property(KORVANE_RUST_INSTALLED GLOBAL PROPERTY KORVANE_RUST_INSTALLED)
set(KORVANE_JAR_PATH ${CMAKE_INSTALL_DATADIR}/java/korvane-utils.jar)
set(KORVANE_JNI_PATH ${CMAKE_INSTALL_LIBDIR}/jni)
set(KORVANE_CRATE_PATH ${CMAKE_INSTALL_DATADIR}/cargo/registry/korvane_utils-${PROJECT_VERSION})
set(KORVANE_PC_BINDINGS "")
set(KORVANE_CONFIG_BINDINGS "")
if(KORVANE_JAVA_INSTALLED)
  string(APPEND KORVANE_PC_BINDINGS
    "jar=\${prefix}/${KORVANE_JAR_PATH}\njnidir=\${prefix}/${KORVANE_JNI_PATH}\n")
  string(APPEND KORVANE_CONFIG_BINDINGS
    "set_and_check(korvane_utils_JAR \"\${PACKAGE_PREFIX_DIR}/${KORVANE_JAR_PATH}\")\n"
    "set_and_check(korvane_utils_JNI_DIR \"\${PACKAGE_PREFIX_DIR}/${KORVANE_JNI_PATH}\")\n")
endif()
if(KORVANE_RUST_INSTALLED)
  string(APPEND KORVANE_PC_BINDINGS "cratedir=\${prefix}/${KORVANE_CRATE_PATH}\n")
  string(APPEND KORVANE_CONFIG_BINDINGS
    "set_and_check(korvane_utils_CRATE_DIR \"\${PACKAGE_PREFIX_DIR}/${KORVANE_CRATE_PATH}\")\n")
endif()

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
