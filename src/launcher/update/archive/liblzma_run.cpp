/*
 * Helpers the LZMA and XZ decoders share: a stderr line when a decoder's memory need tops the
 * limit, the mapping of liblzma's return codes to pump steps, and one lzma_code call on the pump's
 * buffers.
 */
#include "launcher/update/archive/liblzma_run.hpp"

#include <cstdio>

namespace launcher::update {

void log_lzma_memory(const char* method, std::uint64_t needed) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  std::fprintf(stderr, "unzip: the %s decoder of an entry needs %llu MiB, more than the %llu MiB allowed\n", method,
               static_cast<unsigned long long>(needed / kMiB + (needed % kMiB != 0)),
               static_cast<unsigned long long>(kLzmaMemoryLimit / kMiB));
  std::fflush(stderr);
}

Step lzma_step(lzma_ret r) {
  switch (r) {
    case LZMA_STREAM_END:
      return Step::end;
    case LZMA_OK:
    case LZMA_BUF_ERROR:
      return Step::more;
    case LZMA_MEM_ERROR:
      return Step::out_of_memory;
    default:
      return Step::corrupt;
  }
}

std::span<const unsigned char> run_lzma(lzma_stream& s, std::span<const unsigned char>& in, OutputBuffer& out,
                                        bool ended, lzma_ret& r) {
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out.data();
  s.avail_out = out.room();
  // LZMA_FINISH once the source has ended, so liblzma can report a truncated stream instead of
  // waiting for more input.
  r = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
  const std::span<const unsigned char> produced(out.data(), out.room() - s.avail_out);
  out.produced(produced.size());
  in = in.subspan(in.size() - s.avail_in);
  return produced;
}

}  // namespace launcher::update
