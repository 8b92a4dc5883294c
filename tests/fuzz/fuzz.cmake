# libFuzzer targets (the fuzz preset, clang only). Each tests/fuzz/<name>_fuzz.cpp becomes fuzz_<name>,
# linked with the library it tests; the libraries themselves are built with fuzzer-no-link. Each target is
# also a CTest test (label fuzz) that runs it for LAUNCHER_FUZZ_SECONDS from tests/fuzz/corpus/<name>.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz targets need clang (libFuzzer): configure with the fuzz preset")
endif()
set(LAUNCHER_FUZZ_SECONDS 20 CACHE STRING "How long the CTest run of each fuzz target lasts, in seconds")

add_custom_target(fuzz_targets)

function(fuzz_target name)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}_fuzz.cpp)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets fuzz_${name})
  add_test(NAME fuzz_${name}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:fuzz_${name}>
                   -DSEEDS=${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name} -DWORK=${CMAKE_BINARY_DIR}/fuzz/${name}
                   -DSECONDS=${LAUNCHER_FUZZ_SECONDS}
                   -P ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzz.cmake)
  math(EXPR limit "${LAUNCHER_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT ${limit}
                       ENVIRONMENT "ASAN_OPTIONS=abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

fuzz_target(manifest update_records)
fuzz_target(cache update_records)
fuzz_target(cache_writer update_records)
fuzz_target(api_response update_api)
fuzz_target(bridge_message framework_core)
fuzz_target(enclosed_name update_archive)
fuzz_target(deflate64 update_archive)
fuzz_target(entry_decoders update_archive ZLIB::ZLIB)
fuzz_target(unzip update_archive ZLIB::ZLIB)
fuzz_target(body_text update_api)
fuzz_target(feed framework_updater)
fuzz_target(minisign framework_updater)
target_compile_definitions(fuzz_minisign PRIVATE MINISIGN_FIXTURE="${CMAKE_SOURCE_DIR}/tests/fuzz/minisign_fixture")
fuzz_target(semver base)
# clang 14 cannot emit -fsanitize=function's check for the plugins' coroutine code (Asio's awaitables): it
# stops with "Cannot represent a difference across sections". That one check is left out of this library
# only; the store's file code it holds keeps every other check.
target_compile_options(framework_plugins PRIVATE -fno-sanitize=function)
fuzz_target(store_file framework_plugins)
fuzz_target(http_request framework_plugins)
