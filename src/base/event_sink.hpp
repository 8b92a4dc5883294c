#pragma once
// What the back end emits its events through. The framework supplies the real one (it delivers to the page
// on the main loop from any thread); tests supply a recorder.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"

namespace launcher {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Thread-safe. Sends `payload` to every listener of `event`.
  virtual Status emit(const std::string& event, const nlohmann::json& payload) = 0;
};

// A cheap, copyable handle: every task keeps its own copy.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}
  Status emit(const std::string& event, const nlohmann::json& payload) const {
    if (!sink_) return Fail("no event sink");
    return sink_->emit(event, payload);
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace launcher
