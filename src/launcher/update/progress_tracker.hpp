#pragma once
// Turns the byte counts of a running download into "download_progress" events: at most one every 500 ms,
// with a smoothed speed, and one final event at 100 %.
#include <chrono>
#include <cstdint>

#include "base/event_sink.hpp"
#include "launcher/update/events/update_events.hpp"

namespace launcher::update {

struct ProgressTracker {
  std::uint64_t last_downloaded = 0;
  double speed = 0.0;  // bytes per second
  std::chrono::steady_clock::time_point last_time = std::chrono::steady_clock::now();

  void update_progress(const AppHandle& app, std::uint64_t downloaded, std::uint64_t total);
  void update_progress(const AppHandle& app, std::uint64_t downloaded, std::uint64_t total,
                       std::chrono::steady_clock::time_point now);
};

// The final event (progress 100, downloaded = total, speed 0); nothing when `total` is 0.
void emit_download_complete(const AppHandle& app, std::uint64_t total);

}  // namespace launcher::update
