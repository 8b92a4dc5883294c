set(UNIT_LIBS framework framework_plugins package)
