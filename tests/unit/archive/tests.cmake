set(UNIT_LIBS update_archive ZLIB::ZLIB)
