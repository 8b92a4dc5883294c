#pragma once
// What the streaming decoders share: the kinds of what one run of a decoder reports, the buffer its output
// collects in, and the loop that feeds it input and hands its output on.
#include <zip.h>

#include <cstddef>
#include <span>
#include <utility>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// What one run of a decoder reports, in the kinds every method words alike.
enum class Step { more, end, corrupt, size_mismatch, out_of_memory };

// The ZIP reader's text for a failing step: corrupt data, a size mismatch, out of memory.
Status step_failure(Step step);

// Collects decoder output into one big buffer and hands it on when full.
class OutputBuffer {
 public:
  explicit OutputBuffer(ChunkSink& sink) : sink_(sink), buffer_(thread_buffer(1, kOutputChunk)) {}
  unsigned char* data() { return buffer_.data() + used_; }
  std::size_t room() const { return buffer_.size() - used_; }
  void produced(std::size_t n) { used_ += n; }
  // Hands on the buffer when it is full (or always, with `all`).
  Status flush(bool all = false) {
    if (used_ == 0 || (!all && used_ < buffer_.size())) return {};
    auto st = sink_.write(std::span(buffer_.data(), used_));
    used_ = 0;
    return st;
  }

 private:
  ChunkSink& sink_;
  std::span<unsigned char> buffer_;
  std::size_t used_ = 0;
};

// The loop every streaming library shares: feed input when the decoder has used it up, drain output when
// the buffer is full, stop when the decoder reports the end of its stream or a failure. `step` runs the
// decoder once and tells what it reported.
template <class Decode>
Status pump(ChunkSource& source, ChunkSink& sink, std::span<const unsigned char>& input, Decode step) {
  OutputBuffer out(sink);
  bool input_ended = false;
  for (;;) {
    if (input.empty() && !input_ended) {
      auto chunk = source.next();
      if (!chunk) return Fail(std::move(chunk.error()));
      input = chunk.value();
      input_ended = input.empty();
    }
    const std::size_t before_in = input.size();
    const std::size_t before_room = out.room();
    const Step r = step(input, out, input_ended);
    if (r != Step::more && r != Step::end) return step_failure(r);
    if (auto st = out.flush(r == Step::end); !st) return st;
    if (r == Step::end) return {};
    // No progress with every input byte given means the stream was cut short.
    if (input_ended && input.size() == before_in && out.room() == before_room) return Fail(zip_error_text(ZIP_ER_EOF));
  }
}

}  // namespace launcher::update
