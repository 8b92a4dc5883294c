# The updater plugin inside the framework: its settings check at set-up and its page commands, answered
# through the main loop. Packages are signed at test time with Debian's minisign.
set(UNIT_LIBS framework_plugins package net)
find_program(MINISIGN_PROGRAM minisign REQUIRED)
target_compile_definitions(unit_updater_plugin PRIVATE MINISIGN_PROGRAM="${MINISIGN_PROGRAM}")
if(LAUNCHER_TEST_MINISIGN_DIR)
  target_compile_definitions(unit_updater_plugin PRIVATE TEST_MINISIGN_DIR="${LAUNCHER_TEST_MINISIGN_DIR}")
endif()
