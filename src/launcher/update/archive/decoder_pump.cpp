/*
 * Maps each failing Step to the ZIP library's error text: size_mismatch to an inconsistency,
 * out_of_memory to a memory error, and anything else, corrupt included, to bad compressed data.
 */
#include "launcher/update/archive/decoder_pump.hpp"

#include <zip.h>

namespace launcher::update {

Status step_failure(Step step) {
  switch (step) {
    case Step::size_mismatch:
      return Fail(zip_error_text(ZIP_ER_INCONS));
    case Step::out_of_memory:
      return Fail(zip_error_text(ZIP_ER_MEMORY));
    default:
      return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
  }
}

}  // namespace launcher::update
