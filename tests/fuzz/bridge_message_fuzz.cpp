// The bridge's message parser: every answer it gives can travel back to the page as JSON (its failure
// texts too), it refuses a message as too deep exactly when the message nests past the limit, an accepted
// message has a command name and an argument object, and the message written back as JSON parses to the
// same message.
#include <cstddef>
#include <cstdint>

#include "framework/core/command_bridge.hpp"
#include "fuzz/fuzz_support.hpp"

using launcher::framework::kMaxJsonDepth;
using launcher::framework::parse_bridge_message;
using launcher::framework::too_deep_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes_of(data, size);
  auto message = parse_bridge_message(raw);
  const bool too_deep = fuzz::nesting_reached(raw) > kMaxJsonDepth;
  if (!message) {
    fuzz::require(fuzz::valid_utf8(message.error()), "a refusal text is valid UTF-8");
    fuzz::require((message.error() == "bridge message " + too_deep_text()) == too_deep,
                  "a message is refused as too deep exactly when it nests past the limit");
    return 0;
  }
  fuzz::require(!too_deep, "an accepted message nests within the limit");
  const auto& m = message.value();
  fuzz::require(!m.command.empty() && fuzz::valid_utf8(m.command), "the command name is non-empty UTF-8");
  fuzz::require(m.args.is_object(), "the arguments are an object");

  std::string written;
  try {
    written = nlohmann::json{{"cmd", m.command}, {"args", m.args}}.dump(-1, ' ', false,
                                                                        nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    fuzz::require(false, "the arguments can be written as JSON");
  }
  auto again = parse_bridge_message(written);
  fuzz::require(again && again->command == m.command && again->args == m.args,
                "the message written back parses to the same message");
  return 0;
}
