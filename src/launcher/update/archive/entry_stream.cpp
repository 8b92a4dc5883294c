/*
 * Two helpers for the decoders: per-thread scratch buffers and libzip's error texts.
 */
#include "launcher/update/archive/entry_stream.hpp"

#include <zip.h>

#include <vector>

namespace launcher::update {

std::span<unsigned char> thread_buffer(int slot, std::size_t size) {
  // Slots 0 and 1 only. A buffer only grows, so the span returned may be shorter than the vector.
  thread_local std::vector<unsigned char> buffers[2];
  auto& buffer = buffers[slot];
  if (buffer.size() < size) buffer.resize(size);
  return std::span(buffer.data(), size);
}

std::string zip_error_text(int zip_error_code) {
  zip_error_t error;
  zip_error_init_with_code(&error, zip_error_code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace launcher::update
