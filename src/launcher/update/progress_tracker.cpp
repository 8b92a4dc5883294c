/*
 * Turns a download's byte counts into progress events at most every 500 ms, carrying last_time,
 * last_downloaded and a smoothed speed between calls. The overload taking `now` holds all the
 * logic, so tests can drive the clock.
 */
#include "launcher/update/progress_tracker.hpp"

#include <nlohmann/json.hpp>

namespace launcher::update {

namespace {
constexpr auto kThrottle = std::chrono::milliseconds(500);
constexpr double kNewestWeight = 0.2;
constexpr double kOldWeight = 0.8;
}  // namespace

void ProgressTracker::update_progress(const AppHandle& app, std::uint64_t downloaded, std::uint64_t total) {
  update_progress(app, downloaded, total, std::chrono::steady_clock::now());
}

void ProgressTracker::update_progress(const AppHandle& app, std::uint64_t downloaded, std::uint64_t total,
                                      std::chrono::steady_clock::time_point now) {
  // A clock reading earlier than last_time counts as no time passed, so it is throttled.
  auto elapsed = now > last_time ? now - last_time : std::chrono::steady_clock::duration::zero();
  // A throttled call changes no state, so the next accepted interval covers every byte since the
  // last one; the first event comes 500 ms after construction at the earliest.
  if (elapsed < kThrottle) return;

  // A count that went backwards gives 0 rather than wrapping around.
  std::uint64_t delta = downloaded > last_downloaded ? downloaded - last_downloaded : 0;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  // Exponential smoothing: speed 1000 and 600 bytes in 0.5 s (1200 B/s) give 1000 × 0.8 + 1200 ×
  // 0.2 = 1040.
  speed = speed * kOldWeight + (static_cast<double>(delta) / seconds) * kNewestWeight;
  last_time = now;
  last_downloaded = downloaded;

  // An unknown total (0) still updates the speed but emits nothing, which also avoids dividing by
  // zero.
  if (total == 0) return;
  // Emitting is not expected to fail; a lost progress event does not stop the download.
  (void)emit_download_progress(app, static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, downloaded,
                               total, speed);
}

void emit_download_complete(const AppHandle& app, std::uint64_t total) {
  if (total == 0) return;
  (void)emit_download_progress(app, 100.0, total, total, 0.0);
}

}  // namespace launcher::update
