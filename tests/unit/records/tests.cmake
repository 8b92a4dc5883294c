set(UNIT_LIBS update_records)
