#pragma once
// One decoder run on the fuzzer's bytes, and the comparison of two runs of the same bytes.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"

namespace fuzz {

// More than any seed decodes to, small enough to keep runs fast.
inline constexpr std::size_t kDecodeBudget = std::size_t{2} << 20;

struct Decoded {
  bool ok = false;
  std::string error;
  std::string out;
  bool over_budget = false;
};

template <class Decode>
Decoded decode_in_chunks(std::string_view input, std::uint8_t plan, Decode decode) {
  PlannedChunks source(input, plan);
  Collect sink(kDecodeBudget);
  const launcher::Status st = decode(source, sink);
  return {st.ok(), st.ok() ? std::string() : st.error(), std::move(sink.out), sink.over_budget};
}

// The same outcome, the same failure text and, on success, the same bytes. Runs that hit the budget
// stopped at a point that depends on how the output was handed on, so they are not compared.
inline void require_same(const Decoded& a, const Decoded& b) {
  if (a.over_budget || b.over_budget) return;
  require(a.ok == b.ok, "success does not depend on how the input is cut");
  if (a.ok) {
    require(a.out == b.out, "the output does not depend on how the input is cut");
  } else {
    require(a.error == b.error, "the failure does not depend on how the input is cut");
  }
}

}  // namespace fuzz
