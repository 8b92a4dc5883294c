set(UNIT_LIBS net)
set(UNIT_SERVER_TESTS "Transfer.*")
