# Build options and helpers shared by every folder.

option(DRAVON_BUILD_TESTS "Build the tests" ON)
option(DRAVON_BUILD_BENCH "Build the benchmarks (run by hand)" OFF)
option(DRAVON_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(DRAVON_SANITIZE "" CACHE STRING "Sanitizers to build with: address, undefined, thread (comma separated)")
# The log device: "kernel" talks to the board's driver, "file" to the stand-in shared by one DRAVON_ROOT.
set(DRAVON_LOG_DEVICE "file" CACHE STRING "Log device backend: kernel or file")
set_property(CACHE DRAVON_LOG_DEVICE PROPERTY STRINGS kernel file)

add_compile_options(-Wall -Wextra)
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
