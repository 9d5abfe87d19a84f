# The outside libraries of the raster and colour libraries: the one list of them, in the calls
# to lumitint_outside_library() below. This list drives:
# - the build: each pkg-config module is found here as the imported target
#   PkgConfig::lumitint_<module>;
# - the installed lumitintConfig.cmake and lumitint.pc: in the static build, whose users link
#   the outside libraries themselves, they find each module again, under the same name, on the
#   user's machine (the shared library names them itself, so its users need none of them);
# - the description in lumitint.pc, which names every format library and its formats;
# - the Debian package's Depends, through dpkg-shlibdeps on the files that link them (nothing
#   to list there by hand).
# A new outside library is one more call here, its Debian -dev package in tools/setup.sh, and a
# lumitint_link_dependency() call beside the library that uses it.
set(LUMITINT_PKG_DEPS "")
# The formats the raster library reads and writes by itself, and those it reads and writes
# through each outside library, for lumitint.pc's description.
set(LUMITINT_BUILTIN_FORMATS "PGM, Targa, Matlab level-4 and Octave")
set(LUMITINT_FORMAT_LIBRARIES "")

# lumitint_outside_library(<pkg-config module> <library's name> <formats it brings>)
macro(lumitint_outside_library module name formats)
  list(APPEND LUMITINT_PKG_DEPS ${module})
  list(APPEND LUMITINT_FORMAT_LIBRARIES "${formats} through ${name}")
endmacro()

lumitint_outside_library(gdlib libgd "GIF and POT")
lumitint_outside_library(spng libspng "PNG")
lumitint_outside_library(libtiff-4 libtiff "TIFF")
lumitint_outside_library(OpenEXR OpenEXR "OpenEXR")
lumitint_outside_library(zlib zlib "deflate-compressed TIFF pictures")
lumitint_outside_library(matio matio "MATLAB level 5, 7 and 7.3 (reading)")

find_package(PkgConfig REQUIRED)

# lumitint_static_archives(<out-var> <library names>...): the static archives of these
# libraries (as pkg-config names them, "tiff" for libtiff.a), or nothing when one is missing.
function(lumitint_static_archives out)
  set(archives "")
  foreach(lib IN LISTS ARGN)
    if(lib STREQUAL "m" OR lib STREQUAL "pthread")
      # The C library's parts: linked as ever, shared.
      list(APPEND archives ${lib})
      continue()
    endif()
    find_library(lumitint_archive_${lib} NAMES lib${lib}.a HINTS ${lumitint_library_dirs})
    if(NOT lumitint_archive_${lib})
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    list(APPEND archives ${lumitint_archive_${lib}})
  endforeach()
  list(REMOVE_DUPLICATES archives)
  set(${out} ${archives} PARENT_SCOPE)
endfunction()

foreach(module IN LISTS LUMITINT_PKG_DEPS)
  pkg_check_modules(lumitint_${module} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  # The static build's archives (see lumitint_link_dependency): the module's own archives with
  # those of everything it needs, from pkg-config --static; or, failing that, its own archives
  # alone, for a target whose code of the module needs nothing else.
  set(lumitint_${module}_STATIC_CLOSURE "")
  set(lumitint_${module}_STATIC_OWN "")
  if(LUMITINT_STATIC)
    set(lumitint_library_dirs ${lumitint_${module}_STATIC_LIBRARY_DIRS}
                              ${lumitint_${module}_LIBRARY_DIRS})
    lumitint_static_archives(lumitint_${module}_STATIC_CLOSURE
                             ${lumitint_${module}_STATIC_LIBRARIES})
    lumitint_static_archives(lumitint_${module}_STATIC_OWN ${lumitint_${module}_LIBRARIES} m)
  endif()
endforeach()

# lumitint_soname(<out-var> <shared library>): the soname of the library that this file is, or
# that a linker script of this name loads (the first one given).
function(lumitint_soname out)
  foreach(file IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_READELF} -d ${file} OUTPUT_VARIABLE dynamic
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No soname in ${ARGN}, the shared library to load (readelf: ${CMAKE_READELF})")
endfunction()

# lumitint_link_dependency(<target> <module> [PREFER_STATIC] [LOADER <file>] [SOURCES <file>...])
#
# Links <target> to the outside library <module>, an entry of LUMITINT_PKG_DEPS. With SOURCES,
# only those files of the target get the module's compile flags; otherwise all of them do.
#
# By default the module's shared library is linked, so that the distribution's fixes to it reach
# the programs. The static build (LUMITINT_STATIC) links the static archives of the module and
# of all it needs, where the machine has every one of them (pkg-config --static); failing that,
# with PREFER_STATIC, the module's own archives alone (and libm), for a module of which the
# target uses only code that needs nothing else; failing that, the shared library.
#
# LOADER names a file of the target's own that defines the module's routines the target calls,
# each calling the same routine of the shared library, which it loads with dlopen(3) when first
# needed, under the soname given to it as LUMITINT_LOADED_SONAME: for a module that is costly to
# load and that only some inputs need. By default the target then takes that file in place of
# the module (not in the static build), and the shared library liblumitint.so.0 leaves the file
# out and links the module itself, so that the Debian package depends on it.
#
# Installed, the target names just PkgConfig::lumitint_<module>, which lumitintConfig.cmake
# finds on the user's machine: no path of this machine goes into the package.
function(lumitint_link_dependency target module)
  cmake_parse_arguments(PARSE_ARGV 2 arg "PREFER_STATIC" "LOADER" "SOURCES")
  if(NOT module IN_LIST LUMITINT_PKG_DEPS)
    message(FATAL_ERROR "${module} is not in LUMITINT_PKG_DEPS (cmake/LumitintDependencies.cmake)")
  endif()
  set(prefix lumitint_${module})
  if(arg_LOADER AND NOT LUMITINT_STATIC)
    lumitint_soname(soname ${${prefix}_LINK_LIBRARIES})
    target_sources(${target} PRIVATE ${arg_LOADER})
    set_property(SOURCE ${arg_LOADER} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 COMPILE_DEFINITIONS "LUMITINT_LOADED_SONAME=\"${soname}\"")
    set_property(TARGET ${target} APPEND PROPERTY LUMITINT_LOADERS ${arg_LOADER})
    if(arg_SOURCES)
      list(APPEND arg_SOURCES ${arg_LOADER})
    endif()
    set(loaded ON)
  else()
    set(loaded OFF)
  endif()
  if(arg_SOURCES)
    set_property(SOURCE ${arg_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 INCLUDE_DIRECTORIES ${${prefix}_INCLUDE_DIRS})
    set_property(SOURCE ${arg_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 COMPILE_OPTIONS ${${prefix}_CFLAGS_OTHER})
  else()
    target_include_directories(${target} PRIVATE ${${prefix}_INCLUDE_DIRS})
    target_compile_options(${target} PRIVATE ${${prefix}_CFLAGS_OTHER})
  endif()
  if(loaded)
    set(build_items ${CMAKE_DL_LIBS})
  elseif(${prefix}_STATIC_CLOSURE)
    set(build_items ${${prefix}_STATIC_CLOSURE})
  elseif(arg_PREFER_STATIC AND ${prefix}_STATIC_OWN)
    set(build_items ${${prefix}_STATIC_OWN})
  else()
    # Only the link: the compile flags went where SOURCES said.
    set(build_items "$<LINK_ONLY:PkgConfig::${prefix}>")
  endif()
  foreach(item IN LISTS build_items)
    target_link_libraries(${target} PRIVATE "$<BUILD_INTERFACE:${item}>")
  endforeach()
  target_link_libraries(${target} PRIVATE "$<INSTALL_INTERFACE:PkgConfig::${prefix}>")
endfunction()
