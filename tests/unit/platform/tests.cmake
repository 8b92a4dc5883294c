set(UNIT_LIBS framework_xdg)
