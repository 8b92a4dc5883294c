// The bridge's message parser: every answer it gives can travel back to the page as JSON (its failure
// texts too), an accepted message has a command name and an argument object, and the message written
// back as JSON parses to the same message.
#include <cstddef>
#include <cstdint>

#include "framework/core/command_bridge.hpp"
#include "fuzz/fuzz_support.hpp"

using launcher::framework::parse_bridge_message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = parse_bridge_message(fuzz::bytes_of(data, size));
  if (!message) {
    fuzz::require(fuzz::valid_utf8(message.error()), "a refusal text is valid UTF-8");
    return 0;
  }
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
