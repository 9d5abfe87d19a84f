# Installation: the two programs with their manual pages, and the library with its headers, a
# CMake package and a pkg-config file, so that another project can find_package(lumitint) and
# link lumitint::lumitint, or build with `pkg-config --cflags --libs lumitint`. Everything
# installed is relocatable: the package and the .pc file find the prefix from where they lie.
#
# By default the library is one shared library, liblumitint.so.0, made of the common, colour and
# raster libraries; the programs link those as static libraries, built from the same objects
# (they use internal parts the shared library does not export), and libgd, libspng and libtiff
# as shared libraries. With LUMITINT_STATIC the three static libraries are installed instead,
# and their users link the outside libraries (LUMITINT_PKG_DEPS) themselves, found on the
# user's machine.

# On a Debian system libraries go to lib/<multiarch>/, where Debian's own packages put them, for
# any prefix (the dynamic linker, pkg-config and CMake search there under /usr/local too).
# A build folder configured before keeps GNUInstallDirs' plain "lib" in its cache: that default
# is replaced too, a value the user gave is not.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  get_property(libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
     OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND libdir_help STREQUAL "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
        "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})" FORCE)
  endif()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The libraries of the installed interface, in link order (a library before the ones it needs).
# In the build their targets keep their short names; installed static archives get the
# project's prefix, so that liblumitint_common.a and the rest sit beside other projects'
# libraries in lib/.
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
  raster/formats.def
  raster/rows.h)
# The shared library's soname is liblumitint.so.<this>: one more whenever a change breaks
# programs linked against the installed library (a routine removed or changed, a struct's
# layout changed).
set(LUMITINT_SOVERSION 0)

install(TARGETS lumitint hfconvert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages, compressed as Debian installs them.
set(man_pages "")
foreach(page lumitint.1 hfconvert.1)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page} VERBATIM)
  list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

foreach(header IN LISTS LUMITINT_INSTALLED_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumitint/${folder})
endforeach()

# Only what the installed headers declare is the library's interface. Every file of the
# libraries is compiled with hidden symbols and with the installed headers included first, with
# the default visibility: a routine, class or object declared in one of them is exported from
# the shared library, and everything else (the thread pool, the format table, each format's
# internals) stays inside it, where its calls bind directly.
set(interface_header ${PROJECT_BINARY_DIR}/lumitint_interface.h)
set(interface_text "// Made by cmake/LumitintInstall.cmake: the installed headers, exported.\n")
string(APPEND interface_text "#pragma GCC visibility push(default)\n")
foreach(header IN LISTS LUMITINT_INSTALLED_HEADERS)
  # A table of rows (formats.def) is included by the header that expands it, not alone.
  if(header MATCHES "\\.h$")
    string(APPEND interface_text "#include \"${header}\"\n")
  endif()
endforeach()
string(APPEND interface_text "#pragma GCC visibility pop\n")
file(CONFIGURE OUTPUT ${interface_header} CONTENT "${interface_text}")
foreach(library IN LISTS LUMITINT_INSTALLED_LIBRARIES)
  target_compile_options(${library} PRIVATE -fvisibility=hidden "SHELL:-include ${interface_header}")
endforeach()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lumitint)
set(pc_requires "")
set(pc_libs "")
if(LUMITINT_STATIC)
  foreach(library IN LISTS LUMITINT_INSTALLED_LIBRARIES)
    set_target_properties(${library} PROPERTIES OUTPUT_NAME lumitint_${library})
    string(APPEND pc_libs " -llumitint_${library}")
  endforeach()
  # The common library's thread pool uses the system's threads.
  string(APPEND pc_libs " -pthread")
  # Users of the static libraries link the outside libraries themselves: Requires, not
  # Requires.private, which would need --static, and Debian's gdlib.pc breaks --static with
  # private modules it does not install.
  list(JOIN LUMITINT_PKG_DEPS " " pc_requires)
  set(pc_requires "Requires: ${pc_requires}\n")
  add_library(lumitint_all INTERFACE)
  target_link_libraries(lumitint_all INTERFACE ${LUMITINT_INSTALLED_LIBRARIES})
  set_target_properties(lumitint_all PROPERTIES EXPORT_NAME lumitint)
  set(installed_targets ${LUMITINT_INSTALLED_LIBRARIES} lumitint_all)
else()
  # Their objects, but for the loaders of outside libraries (lumitint_link_dependency's LOADER):
  # the shared library links those libraries itself.
  set(objects "")
  foreach(library IN LISTS LUMITINT_INSTALLED_LIBRARIES)
    get_target_property(loaders ${library} LUMITINT_LOADERS)
    set(library_objects $<TARGET_OBJECTS:${library}>)
    if(loaders)
      foreach(loader IN LISTS loaders)
        string(REGEX REPLACE "([.+])" "\\\\\\1" loader "${loader}")
        set(library_objects "$<FILTER:${library_objects},EXCLUDE,/${loader}\\.o$>")
      endforeach()
    endif()
    list(APPEND objects ${library_objects})
  endforeach()
  add_library(lumitint_shared SHARED ${objects})
  lumitint_target_options(lumitint_shared)
  set_target_properties(lumitint_shared PROPERTIES OUTPUT_NAME lumitint LINKER_LANGUAGE CXX
                        VERSION ${PROJECT_VERSION} SOVERSION ${LUMITINT_SOVERSION})
  # Every symbol the objects need is found at the link, none is left to the program (but for
  # the sanitizers' runtime, which the program brings).
  if(NOT LUMITINT_SANITIZE AND NOT LUMITINT_LIBFUZZER)
    target_link_options(lumitint_shared PRIVATE -Wl,--no-undefined)
  endif()
  find_package(Threads REQUIRED)
  target_link_libraries(lumitint_shared PRIVATE Threads::Threads)
  foreach(module IN LISTS LUMITINT_PKG_DEPS)
    lumitint_link_dependency(lumitint_shared ${module})
  endforeach()
  target_include_directories(lumitint_shared INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src> $<INSTALL_INTERFACE:include/lumitint>)
  target_compile_definitions(lumitint_shared INTERFACE ${LUMITINT_COMMON_DEFINITIONS})
  set(pc_libs " -llumitint")
  # lumitint::raster, lumitint::colour and lumitint::common, as the static libraries were
  # named before, are the one shared library too.
  set(installed_targets lumitint_shared)
  foreach(library IN LISTS LUMITINT_INSTALLED_LIBRARIES)
    add_library(lumitint_${library}_name INTERFACE)
    target_link_libraries(lumitint_${library}_name INTERFACE lumitint_shared)
    set_target_properties(lumitint_${library}_name PROPERTIES EXPORT_NAME ${library})
    list(APPEND installed_targets lumitint_${library}_name)
  endforeach()
  set_target_properties(lumitint_shared PROPERTIES EXPORT_NAME lumitint)
endif()
# What the installation needs built, for the target deb (cmake/LumitintPackage.cmake).
set(LUMITINT_INSTALLED_TARGETS lumitint hfconvert man_pages ${installed_targets})
if(LUMITINT_PYTHON)
  list(APPEND LUMITINT_INSTALLED_TARGETS _lumitint)
endif()
install(TARGETS ${installed_targets} EXPORT lumitintTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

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
list(JOIN LUMITINT_FORMAT_LIBRARIES ", " pc_format_libraries)
set(pc_description "Heightfield rasters (${LUMITINT_BUILTIN_FORMATS}; ${pc_format_libraries})")
string(APPEND pc_description " and HSL colour pictures")
set(pc_cflags "")
foreach(definition IN LISTS LUMITINT_COMMON_DEFINITIONS)
  string(APPEND pc_cflags " -D${definition}")
endforeach()
configure_file(cmake/lumitint.pc.in ${PROJECT_BINARY_DIR}/lumitint.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumitint.pc DESTINATION ${pc_dir})
