# Shared helpers: warnings for our own targets, one way to add a library and one to add a
# test binary.

function(mirl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(MIRL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # At -O3 (Release), GCC 12 warns about libstdc++'s own code once inlined: the copy that joins
  # a string literal and a std::string ("." + name) taken for an overlapping one (-Wrestrict),
  # and the strings of a table of aggregates taken for uninitialized (-Wmaybe-uninitialized).
  # Both are known false positives of that compiler, in many files; they are off there. The
  # other build types, the default one among them, keep both warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release>:-Wno-restrict> $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
  endif()
endfunction()

# mirl_add_test(NAME name PREFIX prefix SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...])
# Builds one GoogleTest binary and registers each of its cases with CTest.
function(mirl_add_test)
  cmake_parse_arguments(T "" "NAME;PREFIX;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  mirl_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_PREFIX}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# mirl_add_library(NAME target ALIAS project::name SOURCES ...)
# A static library with its public headers in include/ and the project's warnings.
function(mirl_add_library)
  cmake_parse_arguments(L "" "NAME;ALIAS" "SOURCES" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  add_library(${L_ALIAS} ALIAS ${L_NAME})
  target_include_directories(${L_NAME} PUBLIC include)
  mirl_warnings(${L_NAME})
endfunction()

# mirl_add_fuzz_target(NAME name PREFIX prefix SOURCES ... LIBS ... CORPUS folder)
# One fuzz entry point (LLVMFuzzerTestOneInput): a libFuzzer binary under MIRL_LIBFUZZER,
# otherwise linked with the replay program. With the tests, the test <prefix>.fuzz_replay
# runs every file of the corpus through it in every build.
function(mirl_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;PREFIX;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(MIRL_LIBFUZZER)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(replay_args -runs=0)
  else()
    add_executable(${F_NAME} ${F_SOURCES} "${PROJECT_SOURCE_DIR}/tools/fuzz/replay_main.cpp")
    set(replay_args)
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tools/fuzz")
  mirl_warnings(${F_NAME})
  set_property(GLOBAL APPEND PROPERTY MIRL_FUZZ_TARGETS "${F_NAME}=${F_CORPUS}")
  if(MIRL_TESTS)
    add_test(NAME ${F_PREFIX}.fuzz_replay COMMAND ${F_NAME} ${replay_args} ${F_CORPUS})
    set_tests_properties(${F_PREFIX}.fuzz_replay PROPERTIES TIMEOUT 120)
  endif()
endfunction()
