# Install rules. Two components: `lens` (the library, its widget, headers,
# CMake package, pkg-config files and Python module) and `program` (the
# demonstration program and its run-time data), packaged together as one
# Debian package.
include(CMakePackageConfigHelpers)

set(ANM_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/quorvel-lens)
set(ANM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorvelLens)

# Headers reachable from anm/anm.h, and the widget's. Headers used only by
# the library's sources (anm_private_headers, set beside the library) stay out.
file(GLOB anm_header_dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/anm/*)
foreach(dir IN LISTS anm_header_dirs)
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
    file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    list(REMOVE_ITEM headers ${anm_private_headers})
    if(headers)
      install(FILES ${headers} DESTINATION ${ANM_INCLUDE_DIR}/${dir} COMPONENT lens)
    endif()
  endif()
endforeach()
install(FILES anm/anm.h DESTINATION ${ANM_INCLUDE_DIR}/anm COMPONENT lens)

install(TARGETS anm anm_shared anm_widget EXPORT QuorvelLensTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lens
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lens NAMELINK_COMPONENT lens
  INCLUDES DESTINATION ${ANM_INCLUDE_DIR})
install(EXPORT QuorvelLensTargets NAMESPACE QuorvelLens:: DESTINATION ${ANM_CMAKE_DIR} COMPONENT lens)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuorvelLensConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuorvelLensConfig.cmake INSTALL_DESTINATION ${ANM_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuorvelLensConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuorvelLensConfig.cmake ${CMAKE_BINARY_DIR}/QuorvelLensConfigVersion.cmake
  DESTINATION ${ANM_CMAKE_DIR} COMPONENT lens)

# pkg-config files find their prefix from their own place, so the tree can be moved.
file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
foreach(pc quorvel-lens quorvel-lens-widget)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT lens)
endforeach()

# The program, its data, menu entry, icon and manual page.
install(TARGETS layersdemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(DIRECTORY layerImages htmlhelp html DESTINATION ${LAYERS_DATA_DIR} COMPONENT program)
add_subdirectory(packaging)

set(CPACK_PACKAGE_NAME quorvel-layers)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT "Quorvel Layers developers <layers@quorvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Two image layers through a detail-in-context lens")
set(CPACK_PACKAGE_DESCRIPTION "Quorvel Layers shows two image layers of one area through a detail-in-context \
lens and edits them through the magnified view. The package holds the program and the lens library \
(shared and static, headers, CMake package, pkg-config files, Python module).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module needs NumPy; the program does not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_STRIP_FILES ON)
# The package's own libraries resolve inside it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/anm/widget)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL lens program)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
