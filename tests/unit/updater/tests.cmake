# The self-updater's GTK-free part. Signatures are made at test time with Debian's minisign: with the
# demo/test build's own key pair when the build has one, and with key pairs the tests make themselves.
set(UNIT_LIBS framework_updater net)

# The stand-in installer: records its arguments, an environment variable, whether its parent ended and what
# it inherited.
add_executable(installer_stand_in ${CMAKE_SOURCE_DIR}/tests/support/installer_stand_in.cpp)
target_link_libraries(installer_stand_in PRIVATE nlohmann_json::nlohmann_json)
add_dependencies(unit_updater installer_stand_in)

find_program(MINISIGN_PROGRAM minisign REQUIRED)
target_compile_definitions(unit_updater PRIVATE MINISIGN_PROGRAM="${MINISIGN_PROGRAM}"
                           INSTALLER_STAND_IN="$<TARGET_FILE:installer_stand_in>")
if(LAUNCHER_TEST_MINISIGN_DIR)
  target_compile_definitions(unit_updater PRIVATE TEST_MINISIGN_DIR="${LAUNCHER_TEST_MINISIGN_DIR}")
endif()
