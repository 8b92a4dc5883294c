set(UNIT_LIBS package OpenSSL::Crypto)
