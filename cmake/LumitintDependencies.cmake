# The outside libraries that the installed libraries need, by pkg-config module name. This one
# list drives three things:
# - the build: each module is found here as the imported target PkgConfig::lumitint_<module>;
# - the installed lumitintConfig.cmake, which finds each module again, under the same name, on
#   the machine of the project that uses the package;
# - the installed lumitint.pc, whose Requires names each module, so that plain
#   `pkg-config --cflags --libs lumitint` gives their flags too (the libraries are static only,
#   so their users link the modules themselves; Requires.private alone would need --static,
#   which Debian's gdlib.pc breaks with private modules it does not install).
# A new outside library is one more entry here, its Debian -dev package in tools/setup.sh, and
# a lumitint_link_dependency() call beside the library that uses it.
set(LUMITINT_PKG_DEPS gdlib spng libtiff-4 matio)

find_package(PkgConfig REQUIRED)
foreach(module IN LISTS LUMITINT_PKG_DEPS)
  pkg_check_modules(lumitint_${module} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  # The module's own static archives, where every one of them is there (see PREFER_STATIC).
  set(archives "")
  foreach(lib IN LISTS lumitint_${module}_LIBRARIES)
    find_library(lumitint_${module}_${lib}_ARCHIVE NAMES lib${lib}.a
                 HINTS ${lumitint_${module}_LIBRARY_DIRS})
    if(lumitint_${module}_${lib}_ARCHIVE)
      list(APPEND archives ${lumitint_${module}_${lib}_ARCHIVE})
    else()
      set(archives "")
      break()
    endif()
  endforeach()
  set(lumitint_${module}_STATIC_ARCHIVES ${archives})
endforeach()

# lumitint_link_dependency(<target> <module> [PREFER_STATIC] [SOURCES <file>...])
#
# Links <target> to the outside library <module>, an entry of LUMITINT_PKG_DEPS. With SOURCES,
# only those files of the target get the module's compile flags; otherwise all of them do.
# PREFER_STATIC links, in this build, the module's own static archives where the machine has
# them (and libm), without the libraries they would bring in themselves: for a module of which
# the target uses only code that needs nothing else. Installed, the target names just
# PkgConfig::lumitint_<module>, which lumitintConfig.cmake finds on the user's machine: no path
# of this machine goes into the package.
function(lumitint_link_dependency target module)
  cmake_parse_arguments(PARSE_ARGV 2 arg "PREFER_STATIC" "" "SOURCES")
  if(NOT module IN_LIST LUMITINT_PKG_DEPS)
    message(FATAL_ERROR "${module} is not in LUMITINT_PKG_DEPS (cmake/LumitintDependencies.cmake)")
  endif()
  set(prefix lumitint_${module})
  if(arg_SOURCES)
    set_property(SOURCE ${arg_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 INCLUDE_DIRECTORIES ${${prefix}_INCLUDE_DIRS})
    set_property(SOURCE ${arg_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 COMPILE_OPTIONS ${${prefix}_CFLAGS_OTHER})
  else()
    target_include_directories(${target} PRIVATE ${${prefix}_INCLUDE_DIRS})
    target_compile_options(${target} PRIVATE ${${prefix}_CFLAGS_OTHER})
  endif()
  if(arg_PREFER_STATIC AND ${prefix}_STATIC_ARCHIVES)
    set(build_items ${${prefix}_STATIC_ARCHIVES} m)
  else()
    # Only the link: the compile flags went where SOURCES said.
    set(build_items "$<LINK_ONLY:PkgConfig::${prefix}>")
  endif()
  foreach(item IN LISTS build_items)
    target_link_libraries(${target} PRIVATE "$<BUILD_INTERFACE:${item}>")
  endforeach()
  target_link_libraries(${target} PRIVATE "$<INSTALL_INTERFACE:PkgConfig::${prefix}>")
endfunction()
