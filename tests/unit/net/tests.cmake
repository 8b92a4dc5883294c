set(UNIT_LIBS update_net)
set(UNIT_SERVER_TESTS "Transfer.*:UpdateRequest.*")
