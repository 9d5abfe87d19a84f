# Compiler and linker flags, per target. Nothing here is set for the whole directory tree: each
# target of the project (library, program, test, fuzz target, benchmark, example) calls
#
#   lumitint_target_options(<target>)
#
# right after its add_library or add_executable, and lumitint_check_target_options() at the end
# of the top-level CMakeLists.txt stops the configuration when one has not. Everything is
# PRIVATE: an installed library carries none of these flags into the projects that use it.

# libFuzzer comes with clang; with another compiler the fuzz targets get their replay main only.
if(LUMITINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(LUMITINT_LIBFUZZER ON)
else()
  set(LUMITINT_LIBFUZZER OFF)
endif()

# Planes above the cap are refused as allocation failures (see src/common/plane.h): the
# sanitizers and libFuzzer would count a hostile header's huge calloc as a finding. The fuzz
# build holds them to 64 MiB, as Wuffs's fuzzers do: under AddressSanitizer every block that
# passes costs time in proportion to its size, and the freed blocks stay with the allocator, so
# a larger cap slows every run and piles up memory toward libFuzzer's limit. The sanitizer
# build of the tests allows 256 MiB. The fuzz build also reads through a buffer of 251 bytes
# (see src/common/input_file.h): more than the 80 the fastest path of the plain PGM reader looks
# at, few enough that its inputs cross many fills.
#
# These macros change inline code and the layout of a class in the common library's headers,
# so every translation unit that includes them must see the same values. They are therefore
# not per-target flags but PUBLIC compile definitions of the common library
# (src/common/CMakeLists.txt): whatever includes its headers links it, and so gets them, in the
# build and, through the exported target and lumitint.pc, in an installed capped build too.
set(LUMITINT_COMMON_DEFINITIONS "")
if(LUMITINT_FUZZ)
  list(APPEND LUMITINT_COMMON_DEFINITIONS LUMITINT_ALLOCATION_LIMIT=67108864
       LUMITINT_INPUT_BUFFER_SIZE=251)
elseif(LUMITINT_SANITIZE)
  list(APPEND LUMITINT_COMMON_DEFINITIONS LUMITINT_ALLOCATION_LIMIT=268435456)
endif()

function(lumitint_target_options target)
  # Every build gives the same bytes: no fused multiply-add contraction, no fast-math, and no
  # -march=native; wider vector units come in through function multiversioning.
  target_compile_options(${target} PRIVATE -ffp-contract=off -Wall -Wextra -Wshadow -Wconversion)
  if(LUMITINT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(LUMITINT_SANITIZE OR LUMITINT_LIBFUZZER)
    # Line tables alone (-g1) are enough for the reports' file:line, and build much faster than
    # full debug information.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(LUMITINT_LIBFUZZER)
    # Coverage for the fuzzer in every library; only the fuzz targets link libFuzzer itself.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_property(TARGET ${target} PROPERTY LUMITINT_TARGET_OPTIONS ON)
endfunction()

# Stops the configuration when a target of the project was made without
# lumitint_target_options(): it would be built without the warnings, the floating-point rule
# or the sanitizers of the rest.
function(lumitint_check_target_options)
  set(missing "")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        get_target_property(done ${target} LUMITINT_TARGET_OPTIONS)
        if(NOT done)
          list(APPEND missing ${target})
        endif()
      endif()
    endforeach()
  endwhile()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "These targets do not call lumitint_target_options(<target>) "
                        "(cmake/LumitintTargetOptions.cmake): ${missing}")
  endif()
endfunction()
