# Tests: every folder under tests/unit becomes one GoogleTest executable named unit_<folder>, linked with
# the libraries it names in its own tests.cmake (or with the whole back end when it has none). A folder's
# tests.cmake names in UNIT_SERVER_TESTS (a GoogleTest filter) the suites that start the test game server:
# those are slow and carry the integration label, with its time limit, instead of unit.
find_package(GTest REQUIRED)
include(GoogleTest)

# Seconds an integration test may run; one that hangs fails instead of holding the run.
set(INTEGRATION_TEST_TIMEOUT 60)

file(GLOB unit_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*)
foreach(dir ${unit_dirs})
  if(IS_DIRECTORY ${dir})
    get_filename_component(group ${dir} NAME)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
      add_executable(unit_${group} ${sources})
      target_include_directories(unit_${group} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
      target_compile_definitions(unit_${group} PRIVATE TESTS_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
                                 TESTS_BINARY_DIR="${CMAKE_BINARY_DIR}/tests")
      set(UNIT_LIBS "")
      set(UNIT_SERVER_TESTS "")
      include(${dir}/tests.cmake)
      target_link_libraries(unit_${group} PRIVATE ${UNIT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
      if(UNIT_SERVER_TESTS)
        gtest_discover_tests(unit_${group} DISCOVERY_TIMEOUT 60 TEST_FILTER "${UNIT_SERVER_TESTS}"
                             PROPERTIES LABELS integration TIMEOUT ${INTEGRATION_TEST_TIMEOUT})
        gtest_discover_tests(unit_${group} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${UNIT_SERVER_TESTS}"
                             PROPERTIES LABELS unit)
      else()
        gtest_discover_tests(unit_${group} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
      endif()
    endif()
  endif()
endforeach()

include(${CMAKE_SOURCE_DIR}/tests/integration/tests.cmake)
include(${CMAKE_SOURCE_DIR}/tests/e2e/tests.cmake)
