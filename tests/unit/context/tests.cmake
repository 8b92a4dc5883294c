set(UNIT_LIBS framework OpenSSL::Crypto)
