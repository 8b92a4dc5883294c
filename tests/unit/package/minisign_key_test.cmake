# Run by CTest as `cmake -DWORK_DIR=<folder> -P minisign_key_test.cmake`: minisign public-key files as
# minisign writes them, whose identifiers it printed without leading zeros, must come out in the 114-byte
# configuration form with the identifier in 16 digits and the key line unchanged.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/minisign_key.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

# printed identifier | identifier in the comment | key line (its bytes 2..9 are the identifier)
set(cases
    "D5383876BB1FFB9|0D5383876BB1FFB9|RWS5/7Frh4NTDQABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f"
    "F7275EFB60F6A820|F7275EFB60F6A820|RWQgqPZg+14n9wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f"
    "FF|00000000000000FF|RWT/AAAAAAAAAAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f")
set(failures 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 printed)
  list(GET fields 1 padded)
  list(GET fields 2 key_line)
  set(pub ${WORK_DIR}/${printed}.pub)
  file(WRITE ${pub} "untrusted comment: minisign public key ${printed}\n${key_line}\n")
  minisign_config_key(${pub} ${pub}.config encoded)
  file(READ ${pub}.config written)
  file(SIZE ${pub}.config size)
  string(LENGTH "${encoded}" encoded_length)
  set(expected "untrusted comment: minisign public key: ${padded}\n${key_line}\n")
  if(NOT written STREQUAL expected OR NOT size EQUAL 114 OR NOT encoded_length EQUAL 152)
    message(SEND_ERROR "identifier ${printed}: wrote ${size} bytes, ${encoded_length} Base64 characters:\n${written}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key file(s) not in the configuration form")
endif()
