# The launcher itself: our web-view framework on GTK 3 + WebKitGTK 4.1, the packaged context, the back
# end's commands and the executable.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 libsoup-3.0)

file(GLOB framework_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/framework/*.cpp
     ${CMAKE_SOURCE_DIR}/src/framework/plugins/*.cpp ${CMAKE_SOURCE_DIR}/src/framework/platform/gtk/*.cpp)
list(FILTER framework_sources EXCLUDE REGEX "permission_authority\\.cpp$")
add_library(framework STATIC ${framework_sources} ${CMAKE_SOURCE_DIR}/src/package/app_context.cpp)
target_include_directories(framework PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(framework PUBLIC package_core page_assets launcher_common PkgConfig::GTK PkgConfig::WEBKIT
                      CURL::libcurl nlohmann_json::nlohmann_json)
if(LAUNCHER_DEMO OR LAUNCHER_AUTOMATION)
  target_compile_definitions(framework PRIVATE LAUNCHER_TEST_HOOKS=1)
endif()

folder_library(launcher_commands src/launcher/commands framework update_engine)

add_library(launcher_backend STATIC ${CMAKE_SOURCE_DIR}/src/launcher/run.cpp)
target_link_libraries(launcher_backend PUBLIC launcher_commands framework)

add_executable(launcher ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(launcher PRIVATE launcher_backend)
install(TARGETS launcher)

# Benchmarks' own programs (built on request: `cmake --build <dir> --target bench_programs`).
add_executable(bare_webview EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bare_webview.c)
target_link_libraries(bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
add_custom_target(bench_programs DEPENDS bare_webview launcher)
include(${CMAKE_SOURCE_DIR}/bench/bench.cmake OPTIONAL)
