// The Deflate64 inflater gives the same result however its input is cut into chunks, and ignores what
// follows the final block. Input: one byte choosing the chunk sizes, then the raw stream.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoding.hpp"
#include "launcher/update/archive/deflate64.hpp"

using launcher::update::inflate_deflate64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t plan = data[0];
  const std::string_view stream = fuzz::bytes_of(data + 1, size - 1);
  const auto inflate = [](auto& source, auto& sink) { return inflate_deflate64(source, sink); };

  const auto whole = fuzz::decode_in_chunks(stream, 0, inflate);
  fuzz::require_same(whole, fuzz::decode_in_chunks(stream, plan == 0 ? 1 : plan, inflate));

  if (whole.ok) {
    const std::string followed = std::string(stream) + "bytes after the final block";
    fuzz::require_same(whole, fuzz::decode_in_chunks(followed, plan, inflate));
  }
  return 0;
}
