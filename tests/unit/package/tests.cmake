set(UNIT_LIBS package_core PkgConfig::GDK_PIXBUF)
