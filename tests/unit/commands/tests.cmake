set(UNIT_LIBS launcher_commands)

# The stand-in game and anti-cheat setup program: records its arguments and what it inherited.
add_executable(game_stand_in ${CMAKE_SOURCE_DIR}/tests/support/game_stand_in.cpp)
target_link_libraries(game_stand_in PRIVATE nlohmann_json::nlohmann_json)
add_dependencies(unit_commands game_stand_in)
target_compile_definitions(unit_commands PRIVATE GAME_STAND_IN="$<TARGET_FILE:game_stand_in>")
