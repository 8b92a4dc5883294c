set(UNIT_LIBS launcher_commands)
