# Installation: the two programs with their manual pages, and the libraries with their headers,
# a CMake package and a pkg-config file, so that another project can find_package(lumitint) and
# link lumitint::raster and lumitint::colour, or build with
# `pkg-config --cflags --libs lumitint`. Everything installed is relocatable: the package and
# the .pc file find the prefix from where they lie, and the outside libraries
# (LUMITINT_PKG_DEPS) from the user's machine.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed libraries in link order (a library before the ones it needs). In the build
# their targets keep their short names; the archives get the project's prefix, so that
# liblumitint_common.a and the rest sit beside other projects' libraries in lib/.
set(LUMITINT_INSTALLED_LIBRARIES raster colour common)
# The headers they are used through, by folder under include/lumitint/. Each installed header
# includes only these and the standard library.
set(LUMITINT_INSTALLED_HEADERS
  common/georeference.h
  common/input_file.h
  common/output_file.h
  common/plane.h
  common/process.h
  colour/colour.h
  raster/raster.h
  raster/rows.h)

install(TARGETS lumitint hfconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/lumitint.1 docs/hfconvert.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(pc_libs "")
foreach(library IN LISTS LUMITINT_INSTALLED_LIBRARIES)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME lumitint_${library})
  string(APPEND pc_libs " -llumitint_${library}")
endforeach()
# The common library's thread pool uses the system's threads.
string(APPEND pc_libs " -pthread")
install(TARGETS ${LUMITINT_INSTALLED_LIBRARIES} EXPORT lumitintTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header IN LISTS LUMITINT_INSTALLED_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumitint/${folder})
endforeach()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lumitint)
install(EXPORT lumitintTargets NAMESPACE lumitint:: DESTINATION ${config_dir})
configure_package_config_file(cmake/lumitintConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lumitintConfig.cmake
  INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lumitintConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lumitintConfig.cmake
              ${PROJECT_BINARY_DIR}/lumitintConfigVersion.cmake
        DESTINATION ${config_dir})

# lumitint.pc finds the prefix from its own folder, lib/pkgconfig (or lib/<arch>/pkgconfig).
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "lumitint installs relocatably: CMAKE_INSTALL_LIBDIR and "
                      "CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix")
endif()
file(RELATIVE_PATH pc_prefix /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
list(JOIN LUMITINT_PKG_DEPS " " pc_requires)
set(pc_cflags "")
foreach(definition IN LISTS LUMITINT_COMMON_DEFINITIONS)
  string(APPEND pc_cflags " -D${definition}")
endforeach()
configure_file(cmake/lumitint.pc.in ${PROJECT_BINARY_DIR}/lumitint.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumitint.pc DESTINATION ${pc_dir})
