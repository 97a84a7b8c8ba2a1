# Shared helpers: warnings for our own targets, one way to add a library and one to add a
# test binary.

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

# mirl_add_library(NAME target ALIAS project::name SOURCES ...)
# A static library with its public headers in include/ and the project's warnings.
function(mirl_add_library)
  cmake_parse_arguments(L "" "NAME;ALIAS" "SOURCES" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  add_library(${L_ALIAS} ALIAS ${L_NAME})
  target_include_directories(${L_NAME} PUBLIC include)
  mirl_warnings(${L_NAME})
endfunction()
