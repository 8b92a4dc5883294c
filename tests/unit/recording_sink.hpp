/*
 * Test event sink that stores each emitted event name and payload under one mutex, in emit order;
 * after refuse() every emit fails and stores nothing, and events() returns a copy taken under the
 * lock.
 */
#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/event_sink.hpp"

namespace launcher::testing {

// Keeps every emitted event in order; can be told to refuse them.
class RecordingSink : public EventSink {
 public:
  Status emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    if (refuse_) return Fail("event refused");
    events_.emplace_back(event, payload);
    return {};
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void refuse() {
    std::lock_guard lock(mutex_);
    refuse_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  bool refuse_ = false;
};

}  // namespace launcher::testing
