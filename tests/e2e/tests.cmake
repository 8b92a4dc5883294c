# The whole-program tests need the automation build: WebKitWebDriver drives the real launcher.
if(LAUNCHER_AUTOMATION AND TARGET launcher)
  find_program(PYTHON3 python3 REQUIRED)
  add_test(NAME e2e_launcher COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run $<TARGET_FILE:launcher> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(e2e_launcher PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)
  # The plugins' test serves the page's API on its fixed address (127.0.0.1:8443), so it runs in a network
  # namespace of its own where nothing else on the machine holds that port. It starts the stand-in game
  # programs while a page request is open.
  add_test(NAME e2e_plugins
           COMMAND unshare --net sh -c "ip link set lo up && exec \"$0\" \"$@\"" ${CMAKE_SOURCE_DIR}/tests/e2e/run
                   $<TARGET_FILE:launcher> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(e2e_plugins PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE ENVIRONMENT
    "E2E_TESTS=test_plugins;GAME_STAND_IN=$<TARGET_FILE:game_stand_in>")
  # The page as a player uses it, against the test game server on the same fixed address.
  add_test(NAME e2e_page
           COMMAND unshare --net sh -c "ip link set lo up && exec \"$0\" \"$@\"" ${CMAKE_SOURCE_DIR}/tests/e2e/run
                   $<TARGET_FILE:launcher> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(e2e_page PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT E2E_TESTS=test_page)
endif()

# The self-update test serves the update feed on the test build's update host (127.0.0.1:8443), in a
# network namespace of its own like the plugins' test; the package it offers is the stand-in installer,
# signed with the build's test key.
if(LAUNCHER_AUTOMATION AND TARGET launcher AND TARGET installer_stand_in AND LAUNCHER_TEST_MINISIGN_DIR)
  add_test(NAME e2e_self_update
           COMMAND unshare --net sh -c "ip link set lo up && exec \"$0\" \"$@\"" ${CMAKE_SOURCE_DIR}/tests/e2e/run
                   $<TARGET_FILE:launcher> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(e2e_self_update PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE ENVIRONMENT
    "E2E_TESTS=test_self_update;INSTALLER_STAND_IN=$<TARGET_FILE:installer_stand_in>;UPDATER_TEST_KEY=${LAUNCHER_TEST_MINISIGN_DIR}/updater.key")
endif()
