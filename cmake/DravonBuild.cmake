# Build options and helpers shared by every folder.

option(DRAVON_BUILD_TESTS "Build the tests" ON)
option(DRAVON_BUILD_BENCH "Build the benchmarks (run by hand)" OFF)
option(DRAVON_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(DRAVON_SANITIZE "" CACHE STRING "Sanitizers to build with: address, undefined, thread (comma separated)")
# The log device: "kernel" talks to the board's driver, "file" to the stand-in shared by one DRAVON_ROOT.
set(DRAVON_LOG_DEVICE "file" CACHE STRING "Log device backend: kernel or file")
set_property(CACHE DRAVON_LOG_DEVICE PROPERTY STRINGS kernel file)

add_compile_options(-Wall -Wextra)
if(CMAKE_CROSSCOMPILING)
  # No debug information in the cross build unless asked for: it only slows the build.
  option(DRAVON_CROSS_DEBUG_INFO "Debug information in the cross build" OFF)
  if(NOT DRAVON_CROSS_DEBUG_INFO)
    add_compile_options(-g0)
  endif()
endif()
# 64-bit file offsets, sizes and directory cookies on the 32-bit board as well (a no-op on 64-bit):
# without them stat and readdir fail with EOVERFLOW on large files and 64-bit inode numbers or hashes.
add_compile_definitions(_FILE_OFFSET_BITS=64)
if(DRAVON_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${DRAVON_SANITIZE}")
  foreach(s IN LISTS _sanitizers)
    add_compile_options(-fsanitize=${s} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${s})
  endforeach()
endif()
if(DRAVON_FUZZ)
  # Every library the fuzz programs link is instrumented too, for coverage and the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Unit tests: self-contained, run on the build machine and, when cross-building, under the emulator.
function(dravon_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Listing the tests goes through the emulator in a cross build: more than the default 5 s to start.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# Integration tests: they start processes (a private bus, the platform stand-in, daemons, Apache),
# so they run on the native build only.
function(dravon_integration_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} dravon-testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS integration)
endfunction()

# A fuzz target: a source defining LLVMFuzzerTestOneInput and its corpus folder (kept in the repo).
# Every build replays the corpus as a unit test; with DRAVON_FUZZ (clang) the libFuzzer program
# <name> is built too, for long runs by hand: <name> <corpus> -max_total_time=600.
function(dravon_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${F_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES LABELS unit)
  if(DRAVON_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  endif()
endfunction()

# Faster builds, applied at the end of the top CMakeLists.txt to every target:
# - Programs and libraries of ten or more sources precompile the standard headers most of them
#   include (fewer sources do not win back the header's own compile time).
# - Test programs (targets that link GoogleTest directly) are unity builds (their sources merged a
#   few at a time) on one shared precompiled header of GoogleTest, GoogleMock and the standard
#   library, and in RelWithDebInfo their own code gets DRAVON_TEST_FLAGS: the code under test keeps
#   the build type's flags, the tests' code is optimised less and keeps line tables only (enough for
#   backtraces and sanitizer reports).
# A source that cannot be merged is marked SKIP_UNITY_BUILD_INCLUSION where it is listed; a test
# target whose definitions do not match the shared header's gets DRAVON_NO_SHARED_PCH.
option(DRAVON_FAST_BUILD "Precompiled headers, and unity builds of the test programs" ON)
if(CMAKE_CROSSCOMPILING)
  set(_test_flags -O1 -g0)
else()
  set(_test_flags -O1 -g1)
endif()
set(DRAVON_TEST_FLAGS "${_test_flags}" CACHE STRING "Compile options of the tests' own code in RelWithDebInfo")
# ccache caches what is compiled with a precompiled header only with this sloppiness.
foreach(lang C CXX)
  if(DRAVON_FAST_BUILD AND CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
    set(_sloppiness pch_defines,time_macros)
    if(DEFINED ENV{CCACHE_SLOPPINESS})
      set(_sloppiness "$ENV{CCACHE_SLOPPINESS},${_sloppiness}")
    endif()
    set(CMAKE_${lang}_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${_sloppiness} ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()

function(_dravon_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _dravon_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(dravon_finish_targets)
  set(flags "$<$<CONFIG:RelWithDebInfo>:${DRAVON_TEST_FLAGS}>")
  if(DRAVON_FAST_BUILD AND DRAVON_BUILD_TESTS)
    # Compiled as the test programs are (-fPIE, not a library's -fPIC), or GCC ignores the header.
    add_library(dravon-test-pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_pch.cpp)
    set_target_properties(dravon-test-pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    if(CMAKE_POSITION_INDEPENDENT_CODE)
      target_compile_options(dravon-test-pch PRIVATE -fPIE)
    endif()
    target_compile_options(dravon-test-pch PRIVATE ${flags})
    target_link_libraries(dravon-test-pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(dravon-test-pch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/test_pch.h)
  endif()
  _dravon_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(sources ${t} SOURCES)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR t STREQUAL "dravon-test-pch")
      continue()
    endif()
    if(NOT libs MATCHES "GTest::")
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      list(LENGTH sources n)
      if(DRAVON_FAST_BUILD AND n GREATER_EQUAL 10)
        target_precompile_headers(${t} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/std_pch.h)
      endif()
      continue()
    endif()
    if(NOT DRAVON_BUILD_TESTS)
      continue()
    endif()
    target_compile_options(${t} PRIVATE ${flags})
    if(NOT DRAVON_FAST_BUILD)
      continue()
    endif()
    # Merged sources are "included" ones to GCC, which then takes the tests' classes for header
    # classes with members of internal linkage.
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
    endif()
    get_target_property(own_pch ${t} DRAVON_NO_SHARED_PCH)
    if(type STREQUAL "EXECUTABLE" AND NOT own_pch)
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM dravon-test-pch)
    endif()
  endforeach()
endfunction()
