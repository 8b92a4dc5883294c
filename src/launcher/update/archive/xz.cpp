#include "launcher/update/archive/xz.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "launcher/update/archive/crc32.hpp"
#include "launcher/update/archive/little_endian.hpp"

namespace launcher::update {

namespace {

// A fixed-size field of an XZ stream (stream header and footer, block header), gathered across chunks.
class XzField {
 public:
  // Takes what `in` holds of the field's `size` bytes; true once the field is whole.
  bool gather(std::span<const unsigned char>& in, std::size_t size) {
    const std::size_t n = std::min(size - have_, in.size());
    std::memcpy(bytes_.data() + have_, in.data(), n);
    have_ += n;
    in = in.subspan(n);
    return have_ == size;
  }
  bool empty() const { return have_ == 0; }
  unsigned char first() const { return bytes_[0]; }
  // The whole field; the next gather starts a new one.
  const unsigned char* take() {
    have_ = 0;
    return bytes_.data();
  }

 private:
  std::array<unsigned char, LZMA_BLOCK_HEADER_SIZE_MAX> bytes_{};
  std::size_t have_ = 0;
};

}  // namespace

Status decompress_xz(XzDecoder& x, ChunkSource& source, ChunkSink& sink) {
  enum class Part { stream_header, block_header, block, index, stream_footer, stream_padding };
  Part part = Part::stream_header;
  XzField field;
  lzma_stream_flags flags{};  // of the stream being decoded
  std::size_t padding = 0;    // zero bytes since the last stream footer, modulo 4
  lzma_block block{};         // the block decoder reads and writes it until the block ends
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
  std::uint32_t crc = kCrc32Initial;  // of the block's output so far, when it has a CRC-32 check
  std::span<const unsigned char> input;
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool ended) {
    for (;;) {
      switch (part) {
        case Part::stream_header:
          if (!field.gather(in, LZMA_STREAM_HEADER_SIZE)) return Step::more;
          if (lzma_stream_header_decode(&flags, field.take()) != LZMA_OK) return Step::corrupt;
          // Each stream's index is checked against its own blocks.
          x.index.reset(lzma_index_hash_init(x.index.release(), nullptr));
          if (!x.index) return Step::out_of_memory;
          part = Part::block_header;
          break;
        case Part::block_header: {
          if (in.empty()) return Step::more;
          if (field.empty() && in[0] == 0x00) {  // the index indicator
            part = Part::index;
            break;
          }
          const std::uint32_t size = lzma_block_header_size_decode(field.empty() ? in[0] : field.first());
          if (!field.gather(in, size)) return Step::more;
          block = lzma_block{};
          block.version = 1;  // the first with `ignore_check`
          block.header_size = size;
          block.check = flags.check;
          block.filters = filters.data();
          // On failure it frees what it decoded of the filters' options.
          if (lzma_block_header_decode(&block, nullptr, field.take()) != LZMA_OK) return Step::corrupt;
          // The filters name their dictionary size: the need is checked before the decoder reserves it.
          const std::uint64_t needed = lzma_raw_decoder_memusage(filters.data());  // UINT64_MAX: unknown filters
          const bool too_much = needed != UINT64_MAX && needed > kLzmaMemoryLimit;
          lzma_ret r = LZMA_OPTIONS_ERROR;
          if (needed != UINT64_MAX && !too_much) {
            block.ignore_check = flags.check == LZMA_CHECK_CRC32;
            r = lzma_block_decoder(x.block.get(), &block);
          }
          lzma_filters_free(filters.data(), nullptr);
          block.filters = nullptr;
          if (too_much) {
            log_lzma_memory("XZ", needed);
            return Step::out_of_memory;
          }
          if (r != LZMA_OK) return r == LZMA_MEM_ERROR ? Step::out_of_memory : Step::corrupt;
          crc = kCrc32Initial;
          part = Part::block;
          break;
        }
        case Part::block: {
          lzma_ret r = LZMA_OK;
          const auto produced = run_lzma(*x.block, in, out, ended, r);
          if (block.ignore_check) crc = crc32_update(crc, produced);
          if (r != LZMA_STREAM_END) return lzma_step(r);
          if (block.ignore_check && le32(block.raw_check) != crc) return Step::corrupt;
          if (lzma_index_hash_append(x.index.get(), lzma_block_unpadded_size(&block), block.uncompressed_size) !=
              LZMA_OK)
            return Step::corrupt;
          part = Part::block_header;
          break;
        }
        case Part::index: {
          if (in.empty()) return Step::more;
          std::size_t used = 0;
          const lzma_ret r = lzma_index_hash_decode(x.index.get(), in.data(), &used, in.size());
          in = in.subspan(used);
          if (r == LZMA_OK) return Step::more;
          if (r != LZMA_STREAM_END) return Step::corrupt;  // not the blocks decoded, or corrupt
          part = Part::stream_footer;
          break;
        }
        case Part::stream_footer: {
          if (!field.gather(in, LZMA_STREAM_HEADER_SIZE)) return Step::more;
          lzma_stream_flags footer{};
          if (lzma_stream_footer_decode(&footer, field.take()) != LZMA_OK) return Step::corrupt;
          if (footer.backward_size != lzma_index_hash_size(x.index.get())) return Step::corrupt;
          if (lzma_stream_flags_compare(&flags, &footer) != LZMA_OK) return Step::corrupt;
          part = Part::stream_padding;
          padding = 0;
          break;
        }
        case Part::stream_padding: {
          const auto zeros = std::find_if(in.begin(), in.end(), [](unsigned char b) { return b != 0; }) - in.begin();
          padding = (padding + static_cast<std::size_t>(zeros)) % 4;
          in = in.subspan(static_cast<std::size_t>(zeros));
          if (in.empty() && !ended) return Step::more;
          // Padding comes in fours, after the last stream as before the next one.
          if (padding != 0) return Step::corrupt;
          if (in.empty()) return Step::end;
          part = Part::stream_header;
          break;
        }
      }
    }
  });
}

}  // namespace launcher::update
