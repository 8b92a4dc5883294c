/*
 * Runs one plugin command the way the bridge does: builds an Invocation named "group|command" that
 * answers into a RecordingResponder, passes it to Plugin::handle with the given scope, and waits
 * up to limit for the reply. The reply becomes a PluginAnswer. Its value holds the parsed JSON of
 * a resolved call, and its text holds the text of a rejection.
 */
#pragma once
// Calls one command of a plugin as the bridge would and waits for its one answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/core/plugin.hpp"
#include "unit/recording_responder.hpp"

namespace test {

struct PluginAnswer {
  bool resolved = false;
  std::string text;  // the rejection text
  nlohmann::json value;

  // A resolved answer never matches, whatever its text.
  bool rejected_with(const std::string& part) const { return !resolved && text.find(part) != std::string::npos; }
};

inline PluginAnswer call_plugin(launcher::framework::Plugin& plugin, const std::string& command, nlohmann::json args,
                                const launcher::framework::PermissionAuthority::Decision& scope = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto responder = std::make_shared<RecordingResponder>();
  const std::string group(plugin.command_group());
  launcher::framework::Invocation call(group + "|" + command, std::move(args), responder, {"main", "main", true, {}});
  EXPECT_TRUE(plugin.handle(command, call, scope)) << command << " was not handled";
  auto answer = responder->wait(limit);
  if (!answer) {
    ADD_FAILURE() << command << " was not answered";
    return {};
  }
  EXPECT_EQ(responder->count(), 1) << command << " was answered more than once";
  PluginAnswer out{answer->resolved, answer->resolved ? "" : answer->text, nullptr};
  // nlohmann::json::parse throws on text that is not valid JSON.
  if (answer->resolved) out.value = nlohmann::json::parse(answer->text);
  return out;
}

}  // namespace test
