# The Debian package, made by CPack from the installation (cmake/LumitintInstall.cmake): `make
# deb`, or the target `deb`, leaves lumitint_<version>_<arch>.deb in <build>/deb/. Whatever the
# project installs goes into it (a new format library's files, a Python module): the package
# needs no list of its own. Its Depends are not listed here either: dpkg-shlibdeps makes them
# from the shared libraries that its programs and library link, so a new outside library
# brings its package along by itself.
#
# lumitint is a native package: its Debian changelog (docs/debian/changelog) is the project's,
# and its version is the project's version.

# The package's documentation: the copyright file and the changelog, compressed as Debian
# installs it.
set(deb_changelog ${PROJECT_SOURCE_DIR}/docs/debian/changelog)
file(STRINGS ${deb_changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^lumitint \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/debian/changelog does not begin with an entry for lumitint "
                      "${PROJECT_VERSION}, the project's version: add one")
endif()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND gzip -9 -n -c ${deb_changelog} > ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${deb_changelog} VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz ${PROJECT_SOURCE_DIR}/docs/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lumitint)

# The package is made from the default build: Debian's programs link the distribution's
# libraries, they carry no copy of them (lintian's embedded-library).
if(LUMITINT_STATIC)
  add_custom_target(deb
    COMMAND ${CMAKE_COMMAND} -E echo "The Debian package is made from the default build, without LUMITINT_STATIC."
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumitint)
set(CPACK_PACKAGE_VENDOR "the lumitint developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tint heightfields by hue, saturation and lightness")
# The long description, in lines of at most 79 characters: its last paragraph names the formats
# and the outside libraries, from their list (cmake/LumitintDependencies.cmake).
set(description_paragraphs
  "lumitint builds one true-colour picture out of three single-channel rasters, read as the hue, \
the saturation and the lightness of every pixel: people who render terrain use it to tint \
elevation with slope and shading. hfconvert converts heightfield rasters between formats."
  "The package also holds the library the programs are made of, with its headers, a CMake \
package and a pkg-config file. It reads and writes heightfield rasters (${LUMITINT_BUILTIN_FORMATS} \
files by itself, ${pc_format_libraries}) and makes HSL colour pictures.")
set(CPACK_PACKAGE_DESCRIPTION "")
foreach(paragraph IN LISTS description_paragraphs)
  if(CPACK_PACKAGE_DESCRIPTION)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "\n.\n")
  endif()
  string(REPLACE " " ";" words "${paragraph}")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line AND length GREATER 79)
      string(APPEND CPACK_PACKAGE_DESCRIPTION "${line}\n")
      set(line "${word}")
    elseif(line)
      string(APPEND line " ${word}")
    else()
      set(line "${word}")
    endif()
  endforeach()
  string(APPEND CPACK_PACKAGE_DESCRIPTION "${line}")
endforeach()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "lumitint maintainers <maintainers@users.noreply.c-seed-7ea4fbbc.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file, so that a package built against liblumitint.so.0 depends on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The library's cache is renewed by the ldconfig trigger, not by maintainer scripts: CPack's
# are taken out again once it has made the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/docs/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/LumitintDebScripts.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
include(CPack)

# The target deb: the installed targets, then the package. CPack's own installation builds
# nothing more (neither does `make install`): not every test, one file at a time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
add_dependencies(deb ${LUMITINT_INSTALLED_TARGETS} package_docs)
