set(UNIT_LIBS package_core)
