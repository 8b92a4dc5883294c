# The configuration form of a minisign public-key file: the comment line "untrusted comment: minisign
# public key: " with the key identifier in 16 upper-case hexadecimal digits, then minisign's own key line.
# minisign prints the identifier without its leading zeros (one key in sixteen has a shorter one), so it
# is padded here; the comment is not signed, the key line is copied unchanged.
#
#   minisign_config_key(<public-key file> <configuration file> <variable>)
# writes the configuration form to <configuration file> and sets <variable> to its Base64 text.
function(minisign_config_key pub_file config_file out_var)
  file(STRINGS ${pub_file} pub_lines)
  list(LENGTH pub_lines line_count)
  if(NOT line_count EQUAL 2)
    message(FATAL_ERROR "${pub_file}: a minisign public key has two lines, this one has ${line_count}")
  endif()
  list(GET pub_lines 0 pub_comment)
  list(GET pub_lines 1 pub_key)
  string(REGEX MATCH "[0-9A-Fa-f]+$" pub_id "${pub_comment}")
  string(LENGTH "${pub_id}" id_length)
  if(id_length EQUAL 0 OR id_length GREATER 16)
    message(FATAL_ERROR "${pub_file}: the comment line does not end with a key identifier: ${pub_comment}")
  endif()
  string(TOUPPER "${pub_id}" pub_id)
  while(id_length LESS 16)
    string(PREPEND pub_id "0")
    math(EXPR id_length "${id_length} + 1")
  endwhile()
  file(WRITE ${config_file} "untrusted comment: minisign public key: ${pub_id}\n${pub_key}\n")
  execute_process(COMMAND base64 -w0 ${config_file} OUTPUT_VARIABLE encoded RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "base64 failed on ${config_file}")
  endif()
  set(${out_var} "${encoded}" PARENT_SCOPE)
endfunction()
