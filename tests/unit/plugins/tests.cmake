set(UNIT_LIBS framework_plugins net package)
