# qn_add_gtest(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# Builds one GoogleTest executable and registers its cases with CTest.
function(qn_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};QN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
