set(UNIT_LIBS package PkgConfig::GDK_PIXBUF)
