set(UNIT_LIBS framework_core package)
