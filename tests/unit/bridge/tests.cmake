set(UNIT_LIBS framework)
