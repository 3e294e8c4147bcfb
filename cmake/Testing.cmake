# Every test gets its labels, its time-out and the same environment from here.
#
#   orv_add_gtest(<target> LABELS <label>... TIMEOUT <seconds> [SERIAL] [NAME <test>])
#
# registers each case of the GoogleTest program <target> as a test of its own;
# with NAME, the whole program runs as the one test <test> instead. SERIAL
# keeps other tests from running beside it.

include(GoogleTest)

# Qt and the pseudo-terminal tests need a private runtime folder and, without
# a display, Qt's offscreen platform; every test gets both.
set(ORV_TEST_RUNTIME_DIR "${CMAKE_BINARY_DIR}/test-runtime")
file(MAKE_DIRECTORY "${ORV_TEST_RUNTIME_DIR}")
file(CHMOD "${ORV_TEST_RUNTIME_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ORV_TEST_ENV "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${ORV_TEST_RUNTIME_DIR}")

function(orv_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL" "TIMEOUT;NAME" "LABELS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_LABELS OR NOT arg_TIMEOUT MATCHES "^[1-9][0-9]*$")
    list(JOIN ARGN " " given)
    message(FATAL_ERROR "orv_add_gtest(${target} LABELS <label>... TIMEOUT <seconds> "
                        "[SERIAL] [NAME <test>]), not: ${given}")
  endif()
  # The properties as ctest code, in bracket arguments that take lists and
  # paths as they are. Discovered tests get them from a file that ctest reads
  # after the list of cases: gtest_discover_tests' own PROPERTIES go through
  # several list expansions, which keep only the first item of a list.
  set(properties "LABELS [==[${arg_LABELS}]==] ENVIRONMENT [==[${ORV_TEST_ENV}]==]")
  string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  if(arg_SERIAL)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()

  if(arg_NAME)
    add_test(NAME ${arg_NAME} COMMAND ${target})
    cmake_language(EVAL CODE "set_tests_properties([==[${arg_NAME}]==] PROPERTIES ${properties})")
    return()
  endif()
  # The cases are known once the program is built; ctest reads this file
  # after the list gtest_discover_tests made of them.
  set(list orv_${target}_tests)
  gtest_discover_tests(${target} TEST_LIST ${list} DISCOVERY_TIMEOUT 60)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${file}"
    "if(NOT \"\${${list}}\" STREQUAL \"\")\n"
    "  set_tests_properties(\${${list}} PROPERTIES ${properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
