#include "launcher/update/archive/inflate.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "launcher/update/archive/decoder_pump.hpp"

namespace launcher::update {

InflateOwner new_inflate_state() {
  InflateOwner s(new inflate_state{});
  isal_inflate_init(s.get());
  s->crc_flag = ISAL_DEFLATE;
  s->hist_bits = 0;  // the full 32 KiB window
  return s;
}

Status inflate_deflate(inflate_state& s, ChunkSource& source, ChunkSink& sink) {
  isal_inflate_reset(&s);  // keeps raw deflate and the full window, as set when the state was made
  std::span<const unsigned char> input;
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool) {
    const auto in_size = static_cast<std::uint32_t>(std::min<std::size_t>(in.size(), UINT32_MAX));
    s.next_in = const_cast<std::uint8_t*>(in.data());
    s.avail_in = in_size;
    s.next_out = out.data();
    s.avail_out = static_cast<std::uint32_t>(out.room());
    const int r = isal_inflate(&s);
    out.produced(out.room() - s.avail_out);
    in = in.subspan(in_size - s.avail_in);
    if (r < 0) return Step::corrupt;  // an invalid block, symbol or distance
    return s.block_state == ISAL_BLOCK_FINISH ? Step::end : Step::more;
  });
}

}  // namespace launcher::update
