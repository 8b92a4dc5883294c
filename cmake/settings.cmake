# Build-time settings: every outside address and the keys the launcher trusts. Release builds carry
# placeholder addresses under a reserved example domain; the demo build points everything at the loopback
# test game server and trusts the test certificate authority made in the build folder.
if(LAUNCHER_DEMO)
  set(default_api "https://127.0.0.1:8443/")
  set(default_update_host "127.0.0.1:8443")
  set(default_asset_base "https://127.0.0.1:8443/")
  set(default_ca_file "${CMAKE_BINARY_DIR}/test-pki/ca.pem")
  set(default_test_server_cert "${CMAKE_BINARY_DIR}/test-pki/server.pem")
  set(default_vk "https://127.0.0.1:8443/vk")
  set(default_discord "https://127.0.0.1:8443/discord")
  set(default_telegram "https://127.0.0.1:8443/telegram")
  set(default_placeholder_image "https://127.0.0.1:8443/placeholder/")
  set(default_avatar_image "https://127.0.0.1:8443/avatar/")
  set(default_web_font "https://127.0.0.1:8443/fonts/inter.css")
  set(default_web_font_files "https://127.0.0.1:8443/")
else()
  set(default_api "https://api.quorvel.example/")
  set(default_update_host "updates.quorvel.example")
  set(default_asset_base "https://www.quorvel.example/")
  set(default_ca_file "")
  set(default_test_server_cert "")
  set(default_vk "https://vk.quorvel.example/quorvel")
  set(default_discord "https://discord.quorvel.example/invite/quorvel")
  set(default_telegram "https://telegram.quorvel.example/quorvel")
  set(default_placeholder_image "https://placehold.quorvel.example/")
  set(default_avatar_image "https://avatars.quorvel.example/")
  set(default_web_font "https://fonts.quorvel.example/css2?family=Inter:wght@400,500,700,900&display=swap")
  set(default_web_font_files "https://fonts.quorvel.example/")
endif()
set(LAUNCHER_API_BASE_URL "${default_api}" CACHE STRING "API base address (HTTPS, ending in /)")
set(LAUNCHER_UPDATE_HOST "${default_update_host}" CACHE STRING "Host of the launcher's update feed")
set(LAUNCHER_SITE_BASE_URL "${default_asset_base}" CACHE STRING "Base of the page's outside links and images")
# The page's outside addresses; the page build receives them as VITE_* variables (cmake/assets.cmake).
set(LAUNCHER_WEBSITE_URL "${LAUNCHER_SITE_BASE_URL}" CACHE STRING "The game's web site (side-panel link)")
set(LAUNCHER_VK_URL "${default_vk}" CACHE STRING "The game's VK page (side-panel link)")
set(LAUNCHER_DISCORD_URL "${default_discord}" CACHE STRING "Invitation to the game's Discord server (side-panel link)")
set(LAUNCHER_TELEGRAM_URL "${default_telegram}" CACHE STRING "The game's Telegram channel (side-panel link)")
set(LAUNCHER_PLACEHOLDER_IMAGE_URL "${default_placeholder_image}" CACHE STRING "Base of the placeholder-image service, ending in /")
set(LAUNCHER_CABINET_URL "${LAUNCHER_SITE_BASE_URL}cabinet" CACHE STRING "The personal-cabinet page")
set(LAUNCHER_AVATAR_IMAGE_URL "${default_avatar_image}" CACHE STRING "Base of the avatar-image service, ending in /")
set(LAUNCHER_LOGIN_BACKGROUND_URL "${LAUNCHER_SITE_BASE_URL}images/login-background.jpg" CACHE STRING "Background image of the login page")
set(LAUNCHER_WEB_FONT_URL "${default_web_font}" CACHE STRING "Style sheet of the web font Inter")
# Only the page's Content-Security-Policy reads it: a web-font service may serve its font files from
# another host than its style sheet.
set(LAUNCHER_WEB_FONT_FILES_URL "${default_web_font_files}" CACHE STRING "Host that the web font's style sheet loads its font files from")
set(LAUNCHER_EXTRA_CA_FILE "${default_ca_file}" CACHE STRING "Certificate authority file trusted in place of the system's (demo and test builds)")
set(LAUNCHER_TEST_SERVER_CERT_FILE "${default_test_server_cert}" CACHE STRING "Certificate of the test game server (issued by LAUNCHER_EXTRA_CA_FILE) that the web view accepts for the API's host (demo and test builds)")
set(LAUNCHER_EAC_PRODUCT_ID "9f3c2a7be41d4c0a8e5b6d7f1a2c3e4b" CACHE STRING "Anti-cheat product identifier (32 lower-case hex digits)")
set(LAUNCHER_UPDATER_PUBKEY "" CACHE STRING "Minisign public key of the launcher's packages (152 Base64 characters); empty takes packaging/updater.pub")
set(LAUNCHER_DEV_URL "http://localhost:1420/" CACHE STRING "Page address of a development build")
option(LAUNCHER_DEV_SERVER "Load the page from the development server instead of the embedded table" OFF)

if(NOT LAUNCHER_EAC_PRODUCT_ID MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "LAUNCHER_EAC_PRODUCT_ID must be lower-case hexadecimal")
endif()
string(LENGTH "${LAUNCHER_EAC_PRODUCT_ID}" eac_len)
if(NOT eac_len EQUAL 32)
  message(FATAL_ERROR "LAUNCHER_EAC_PRODUCT_ID must be 32 characters")
endif()
if(NOT LAUNCHER_API_BASE_URL MATCHES "^https://[^/]+/$")
  message(FATAL_ERROR "LAUNCHER_API_BASE_URL must be an HTTPS origin ending in /")
endif()

foreach(base LAUNCHER_PLACEHOLDER_IMAGE_URL LAUNCHER_AVATAR_IMAGE_URL)
  if(NOT ${base} MATCHES "^https://.*/$")
    message(FATAL_ERROR "${base} must be an HTTPS address ending in /")
  endif()
endforeach()

# Settings of the page build, as NAME=value for its environment. A ";" would split the value in CMake's
# lists: write it percent-encoded (%3B).
set(LAUNCHER_PAGE_ENV "")
foreach(pair
    VITE_API_BASE_URL:LAUNCHER_API_BASE_URL VITE_WEBSITE_URL:LAUNCHER_WEBSITE_URL VITE_VK_URL:LAUNCHER_VK_URL
    VITE_DISCORD_URL:LAUNCHER_DISCORD_URL VITE_TELEGRAM_URL:LAUNCHER_TELEGRAM_URL
    VITE_PLACEHOLDER_IMAGE_URL:LAUNCHER_PLACEHOLDER_IMAGE_URL VITE_CABINET_URL:LAUNCHER_CABINET_URL
    VITE_AVATAR_IMAGE_URL:LAUNCHER_AVATAR_IMAGE_URL VITE_LOGIN_BACKGROUND_URL:LAUNCHER_LOGIN_BACKGROUND_URL
    VITE_WEB_FONT_URL:LAUNCHER_WEB_FONT_URL VITE_WEB_FONT_FILES_URL:LAUNCHER_WEB_FONT_FILES_URL)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 page_name)
  list(GET pair 1 cmake_name)
  if("${${cmake_name}}" MATCHES ";")
    message(FATAL_ERROR "${cmake_name} must not contain \";\" (write it as %3B)")
  endif()
  list(APPEND LAUNCHER_PAGE_ENV "${page_name}=${${cmake_name}}")
endforeach()
# The page of a demo or test build (the builds with the test hooks) reports its login page to the start-up
# benchmark's probe.
if(LAUNCHER_DEMO OR LAUNCHER_AUTOMATION)
  list(APPEND LAUNCHER_PAGE_ENV "VITE_STARTUP_PROBE=1")
endif()

# The demo and test builds trust a key pair made for them in the build folder (the secret half never
# leaves it), so tests can sign packages; other builds take the maker's key from packaging/updater.pub.
include(${CMAKE_CURRENT_LIST_DIR}/minisign_key.cmake)
if(LAUNCHER_UPDATER_PUBKEY STREQUAL "" AND LAUNCHER_DEMO)
  set(LAUNCHER_TEST_MINISIGN_DIR ${CMAKE_BINARY_DIR}/test-minisign)
  if(NOT EXISTS ${LAUNCHER_TEST_MINISIGN_DIR}/updater.pub)
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${LAUNCHER_TEST_MINISIGN_DIR})
    execute_process(COMMAND ${MINISIGN} -G -W -f -p ${LAUNCHER_TEST_MINISIGN_DIR}/updater.pub
                            -s ${LAUNCHER_TEST_MINISIGN_DIR}/updater.key
                    RESULT_VARIABLE minisign_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT minisign_status EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test key pair")
    endif()
  endif()
  # The configuration carries the public-key file in Base64, in its 114-byte form (cmake/minisign_key.cmake).
  minisign_config_key(${LAUNCHER_TEST_MINISIGN_DIR}/updater.pub ${LAUNCHER_TEST_MINISIGN_DIR}/updater.pub.config
                      LAUNCHER_UPDATER_PUBKEY)
elseif(LAUNCHER_UPDATER_PUBKEY STREQUAL "")
  file(READ ${CMAKE_SOURCE_DIR}/packaging/updater.pub LAUNCHER_UPDATER_PUBKEY)
  string(STRIP "${LAUNCHER_UPDATER_PUBKEY}" LAUNCHER_UPDATER_PUBKEY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/updater.pub)
endif()

foreach(flag LAUNCHER_DEMO LAUNCHER_AUTOMATION LAUNCHER_DEV_SERVER)
  if(${flag})
    set(${flag}_VALUE 1)
  else()
    set(${flag}_VALUE 0)
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
