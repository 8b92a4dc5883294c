set(UNIT_LIBS framework_plugins update_net package)
