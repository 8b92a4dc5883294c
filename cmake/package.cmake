# The packaged context: configuration, the page-permission grant, the installer-kind marker, the embedded
# page's table and the default window icon, whose RGBA bytes are decoded from packaging/icons/icon.png at
# build time.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(icon_rgba ${CMAKE_SOURCE_DIR}/tools/icon_rgba/icon_rgba.cpp)
target_link_libraries(icon_rgba PRIVATE PkgConfig::GDK_PIXBUF)

set(window_icon_png ${CMAKE_SOURCE_DIR}/packaging/icons/icon.png)
set(window_icon_source ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${window_icon_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND icon_rgba ${window_icon_png} ${window_icon_source}
  DEPENDS icon_rgba ${window_icon_png}
  COMMENT "Decoding the window icon"
  VERBATIM)

# The Windows resource script takes its version values from here (packaging/windows/launcher.rc).
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows_version.h.in ${CMAKE_BINARY_DIR}/generated/windows_version.h @ONLY)

folder_library(package src/package framework_core nlohmann_json::nlohmann_json CURL::libcurl PkgConfig::BROTLI)
target_sources(package PRIVATE ${window_icon_source} ${page_assets_source})

if(LAUNCHER_TESTS)
  find_program(WINDRES_PROGRAM x86_64-w64-mingw32-windres)
  if(WINDRES_PROGRAM)
    add_test(NAME package_windows_resources COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-windows-resources
                                                    --require-windres ${CMAKE_BINARY_DIR}/generated)
    set_tests_properties(package_windows_resources PROPERTIES LABELS unit ENVIRONMENT "WINDRES=${WINDRES_PROGRAM}")
  endif()
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME package_desktop_entry
             COMMAND ${DESKTOP_FILE_VALIDATE} ${CMAKE_SOURCE_DIR}/packaging/linux/com.quorvel.launcher.desktop)
    set_tests_properties(package_desktop_entry PROPERTIES LABELS unit)
  endif()
endif()
