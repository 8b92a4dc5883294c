set(UNIT_LIBS base)
