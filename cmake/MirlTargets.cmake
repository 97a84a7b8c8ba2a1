# Shared helpers: warnings for our own targets and one way to add a test binary.

function(mirl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(MIRL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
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
