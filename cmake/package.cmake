# The installed C++ package: find_package(sliptf) gives the imported target
# sliptf::model (the slip velocity function and its breakpoint search).
include(CMakePackageConfigHelpers)
set(SLIPTF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sliptf)

install(EXPORT sliptf-targets NAMESPACE sliptf:: FILE sliptf-targets.cmake
        DESTINATION ${SLIPTF_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sliptf-config.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/sliptf-config.cmake
                              INSTALL_DESTINATION ${SLIPTF_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/sliptf-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sliptf-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/sliptf-config-version.cmake
        DESTINATION ${SLIPTF_CMAKE_DIR})
