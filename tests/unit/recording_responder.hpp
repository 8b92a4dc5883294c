#pragma once
// A responder that records the one answer of a call and lets a test wait for it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "framework/core/invocation.hpp"

namespace test {

class RecordingResponder final : public launcher::framework::Responder {
 public:
  struct Answer {
    bool resolved = false;
    std::string text;  // the JSON answer, or the rejection text
  };
  void resolve(std::string json) override { set({true, std::move(json)}); }
  void reject(std::string text) override { set({false, std::move(text)}); }

  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void set(Answer answer) {
    std::lock_guard lock(mutex_);
    ++count_;
    answer_ = std::move(answer);
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

}  // namespace test
