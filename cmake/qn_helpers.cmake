# qn_add_gtest(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# Builds one GoogleTest executable and registers its cases with CTest.
function(qn_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  # The main dispatches the unpack's child role first (see test_main.cpp).
  target_link_libraries(${name} PRIVATE ${T_LIBS} qn_install GTest::gtest Threads::Threads)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
    ENVIRONMENT "QN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};QN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# qn_add_bounded_suite(<name> COMMAND <command...> [X] [TIMEOUT <seconds>] [LABELS <labels...>]
#                      [ENVIRONMENT <vars...>] [WORKING_DIRECTORY <dir>])
# Registers a suite that runs under tests/support/bounded_suite.py: the suite ends every process
# it started, with a deadline 30 s before CTest's time-out, so that nothing outlives it holding
# the output pipe. With X it runs on an X display of its own (Xvfb + openbox).
find_program(QN_PYTHON python3)
function(qn_add_bounded_suite name)
  cmake_parse_arguments(S "X" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 180)
  endif()
  math(EXPR deadline "${S_TIMEOUT} - 30")
  set(flags --deadline ${deadline})
  if(S_X)
    list(PREPEND flags --x)
  endif()
  if(NOT S_WORKING_DIRECTORY)
    set(S_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name}
    COMMAND ${QN_PYTHON} ${PROJECT_SOURCE_DIR}/tests/support/bounded_suite.py ${flags} ${S_COMMAND}
    WORKING_DIRECTORY ${S_WORKING_DIRECTORY})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${S_TIMEOUT} LABELS "${S_LABELS}" ENVIRONMENT "${S_ENVIRONMENT}")
endfunction()
