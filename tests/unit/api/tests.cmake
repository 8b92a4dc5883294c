set(UNIT_LIBS update_api)
set(UNIT_SERVER_TESTS "UpdateRequest.*")
