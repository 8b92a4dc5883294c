# The embedded page: the page's build (Vite) writes the built page folder, the asset packer compresses
# every file of it into generated/page_assets.cpp, which the package library compiles beside its lookup.
# The launcher never reads its page from disk.
#
# `npm run build` on its own writes ${CMAKE_SOURCE_DIR}/dist; the CMake build sends the page into its own
# build folder instead, so that several build folders never empty or pack each other's output. The
# page's packages (ui/node_modules) come from `npm ci` in ui/ (scripts/setup); the build never installs
# or removes them.
find_program(NPM_EXECUTABLE npm REQUIRED)

set(page_source_dir ${CMAKE_SOURCE_DIR}/ui)
set(PAGE_DIST_DIR ${CMAKE_BINARY_DIR}/page/dist)
set(page_stamp ${CMAKE_BINARY_DIR}/page/build.stamp)
set(page_assets_source ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)

# The page's address settings (cmake/settings.cmake) reach Vite as VITE_* environment variables, which
# take precedence over the release placeholders in ui/.env. The settings file is rewritten only when a
# value changes, and the page is built again then.
set(page_settings_file ${CMAKE_BINARY_DIR}/page/settings.env)
list(JOIN LAUNCHER_PAGE_ENV "\n" page_settings_text)
set(page_settings_old "")
if(EXISTS ${page_settings_file})
  file(READ ${page_settings_file} page_settings_old)
endif()
if(NOT page_settings_old STREQUAL "${page_settings_text}\n")
  file(WRITE ${page_settings_file} "${page_settings_text}\n")
endif()

# The page's package carries the project version; a differing one stops the configuration.
file(READ ${page_source_dir}/package.json page_package_json)
string(JSON page_package_version ERROR_VARIABLE page_package_error GET "${page_package_json}" version)
if(page_package_error)
  message(FATAL_ERROR "ui/package.json: no version (${page_package_error})")
elseif(NOT page_package_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json has version ${page_package_version}; the project version "
                      "(CMakeLists.txt) is ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_source_dir}/package.json)

file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${page_source_dir}/src/*)
add_custom_command(
  OUTPUT ${page_stamp}
  COMMAND ${CMAKE_COMMAND} -E env ${LAUNCHER_PAGE_ENV}
          ${NPM_EXECUTABLE} run build -- --outDir ${PAGE_DIST_DIR} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
  WORKING_DIRECTORY ${page_source_dir}
  DEPENDS ${page_sources} ${page_source_dir}/index.html ${page_source_dir}/package.json
          ${page_source_dir}/package-lock.json ${page_source_dir}/vite.config.js ${page_source_dir}/.env
          ${page_settings_file}
  BYPRODUCTS ${PAGE_DIST_DIR}/index.html
  COMMENT "Building the page into ${PAGE_DIST_DIR}"
  VERBATIM)

add_library(asset_perfect_hash STATIC ${CMAKE_SOURCE_DIR}/tools/asset_packer/perfect_hash.cpp)
target_include_directories(asset_perfect_hash PUBLIC ${CMAKE_SOURCE_DIR}/tools/asset_packer ${CMAKE_SOURCE_DIR}/src)

add_executable(asset_packer ${CMAKE_SOURCE_DIR}/tools/asset_packer/main.cpp)
target_link_libraries(asset_packer PRIVATE asset_perfect_hash PkgConfig::BROTLI OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${page_assets_source}
  COMMAND asset_packer ${PAGE_DIST_DIR} ${page_assets_source}
  DEPENDS asset_packer ${page_stamp}
  COMMENT "Packing the page's assets"
  VERBATIM)

