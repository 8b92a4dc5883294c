# The whole-program tests need the automation build: WebKitWebDriver drives the real launcher.
if(LAUNCHER_AUTOMATION AND TARGET launcher)
  find_program(PYTHON3 python3 REQUIRED)
  add_test(NAME e2e_launcher COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run $<TARGET_FILE:launcher> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(e2e_launcher PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)
endif()
