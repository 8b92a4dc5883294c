set(UNIT_LIBS update_engine)
set(UNIT_SERVER_TESTS "Downloads.*")
