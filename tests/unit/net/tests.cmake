set(UNIT_LIBS update_net)
