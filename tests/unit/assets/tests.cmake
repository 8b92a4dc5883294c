set(UNIT_LIBS package asset_perfect_hash OpenSSL::Crypto)
target_compile_definitions(unit_${group} PRIVATE PAGE_DIST_DIR="${PAGE_DIST_DIR}")
