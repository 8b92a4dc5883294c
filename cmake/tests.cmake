# Tests: every folder under tests/unit becomes one GoogleTest executable named unit_<folder>, linked with
# the libraries it names in its own tests.cmake (or with the whole back end when it has none).
find_package(GTest REQUIRED)
include(GoogleTest)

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
      include(${dir}/tests.cmake)
      target_link_libraries(unit_${group} PRIVATE ${UNIT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(unit_${group} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
    endif()
  endif()
endforeach()

include(${CMAKE_SOURCE_DIR}/tests/integration/tests.cmake)
include(${CMAKE_SOURCE_DIR}/tests/e2e/tests.cmake)
