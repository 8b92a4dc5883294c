set(UNIT_LIBS package PkgConfig::GDK_PIXBUF OpenSSL::Crypto)
add_test(NAME package_minisign_key_form
         COMMAND ${CMAKE_COMMAND} -DWORK_DIR=${CMAKE_BINARY_DIR}/tests/minisign-key-form
                 -P ${CMAKE_CURRENT_LIST_DIR}/minisign_key_test.cmake)
set_tests_properties(package_minisign_key_form PROPERTIES LABELS unit)
