set(UNIT_LIBS update_engine)
