#pragma once
// What the LZMA and XZ decoders share: an owned liblzma stream, the memory limit of their decoders, and
// one run of liblzma on the pump's input and output.
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <span>

#include "launcher/update/archive/decoder_pump.hpp"

namespace launcher::update {

struct LzmaEnd {
  void operator()(lzma_stream* s) const {
    lzma_end(s);
    delete s;
  }
};

using LzmaOwner = std::unique_ptr<lzma_stream, LzmaEnd>;

inline LzmaOwner new_lzma_stream() { return LzmaOwner(new lzma_stream(LZMA_STREAM_INIT)); }

// The most an LZMA or XZ decoder may take, its dictionary included. The headers ask for their dictionary
// size themselves (up to 4 GiB); client archives need far less than this.
inline constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// An entry whose decoder would need more than the limit fails as out of memory, and this line says why.
void log_lzma_memory(const char* method, std::uint64_t needed);

// What lzma_code's answer means for the entry. LZMA_BUF_ERROR is no progress: `pump` tells a cut-short
// stream from a full buffer.
Step lzma_step(lzma_ret r);

// Runs `s` once on `in` into `out`, its answer in `r`; returns what it produced.
std::span<const unsigned char> run_lzma(lzma_stream& s, std::span<const unsigned char>& in, OutputBuffer& out,
                                        bool ended, lzma_ret& r);

}  // namespace launcher::update
