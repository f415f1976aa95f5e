# reelcatch_add_test(NAME SOURCES a.cpp ... LIBS lib ... [QT] [GUI] [OWN_LOOPBACK] [TIMEOUT s]
#                    [LABELS l ...])
#   One test executable per component. Plain tests use GoogleTest's own main; QT tests get a
#   main with a QCoreApplication, GUI tests one with a QApplication on the offscreen platform.
#   OWN_LOOPBACK (QT and GUI tests): the test runs in a network namespace of its own, for
#   tests that capture live on "lo" (see EnterOwnLoopback in tests/support/TestServers.h).
function(reelcatch_add_test name)
  cmake_parse_arguments(T "QT;GUI;OWN_LOOPBACK" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE rc_flags ${T_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(T_GUI)
    target_link_libraries(${name} PRIVATE rc_testsupport_gui)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  elseif(T_QT)
    target_link_libraries(${name} PRIVATE rc_testsupport)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(env "RC_PROGRAM_DIR=${RC_PROGRAM_DIR}" "RC_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(T_OWN_LOOPBACK)
    list(APPEND env "RC_OWN_LOOPBACK=1")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
                       LABELS "${T_LABELS}")
endfunction()
