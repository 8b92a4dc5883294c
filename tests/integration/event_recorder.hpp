#pragma once
// An event sink that keeps every emitted event with its payload, in emission order.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/event_sink.hpp"

namespace launcher::testing {

struct RecordedEvent {
  std::string event;
  nlohmann::json payload;
};

class EventRecorder : public EventSink {
 public:
  // With `fail_emits`, every emit is recorded and then reported as failed.
  explicit EventRecorder(bool fail_emits = false) : fail_emits_(fail_emits) {}

  Status emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    if (fail_emits_) return Fail("the page is gone");
    return {};
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The events as short texts: "update_status: <text>", "update_complete: <text>", "unzip_progress: <n>",
  // and runs of consecutive "hashing_progress" or "download_progress" events as one line each, so that a
  // sequence can be compared exactly without depending on timing.
  std::vector<std::string> outline() const {
    std::vector<std::string> lines;
    for (const RecordedEvent& e : events()) {
      std::string line;
      if (e.event == "update_status" || e.event == "update_complete") {
        line = e.event + ": " + (e.payload.is_string() ? e.payload.get<std::string>() : e.payload.dump());
      } else if (e.event == "unzip_progress") {
        line = e.event + ": " + e.payload.dump();
      } else {
        line = e.event;
      }
      if (line == e.event && !lines.empty() && lines.back() == line) continue;
      lines.push_back(std::move(line));
    }
    return lines;
  }

  std::vector<nlohmann::json> payloads(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const RecordedEvent& e : events())
      if (e.event == event) out.push_back(e.payload);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  bool fail_emits_;
};

}  // namespace launcher::testing
