# Integration tests: the update engine and the update command against the HTTPS test game server
# (tests/server).
file(GLOB integration_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*.cpp)
if(integration_sources)
  add_executable(integration_tests ${integration_sources})
  target_include_directories(integration_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(integration_tests PRIVATE TESTS_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
                             TESTS_BINARY_DIR="${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(integration_tests PRIVATE update_engine launcher_commands GTest::gtest GTest::gmock
                        GTest::gtest_main)
  gtest_discover_tests(integration_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS integration TIMEOUT ${INTEGRATION_TEST_TIMEOUT})
endif()

# The test game server itself: the demo scenario answers every route of the page's API and serves its assets.
find_program(PYTHON3_FOR_SERVER python3 REQUIRED)
add_test(NAME game_server_smoke COMMAND ${PYTHON3_FOR_SERVER} ${CMAKE_SOURCE_DIR}/tests/server/smoke_test.py
                                        ${CMAKE_BINARY_DIR}/test-pki)
set_tests_properties(game_server_smoke PROPERTIES LABELS integration TIMEOUT 120)
