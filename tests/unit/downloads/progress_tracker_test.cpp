// The download progress tracker, driven by an injected clock.
#include "launcher/update/progress_tracker.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "unit/recording_sink.hpp"

namespace launcher::update {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

class ProgressTrackerTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  AppHandle app{sink};
  Clock::time_point t0 = Clock::now();
  ProgressTracker tracker{0, 0.0, t0};
};

// A tracker made without a moment counts from its creation: a report less than half a second after it is
// held back, and the first speed is the bytes since then over the time since then (a fifth of it, the
// first smoothing step from 0).
TEST_F(ProgressTrackerTest, ATrackerMadeNowMeasuresItsFirstSpeedFromItsCreation) {
  const auto before = Clock::now();
  ProgressTracker fresh;
  const auto after = Clock::now();
  fresh.update_progress(app, 1'000, 4'194'304, before + milliseconds(499));
  EXPECT_TRUE(sink->events().empty());

  fresh.update_progress(app, 1'048'576, 4'194'304, after + std::chrono::seconds(1));
  const double longest = std::chrono::duration<double>(after - before).count() + 1.0;
  EXPECT_LE(fresh.speed, 209'715.2);
  EXPECT_GE(fresh.speed, 209'715.2 / longest);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(events[0].second["speed"].get<double>(), fresh.speed);
  EXPECT_DOUBLE_EQ(events[0].second["progress"].get<double>(), 25.0);
}

TEST_F(ProgressTrackerTest, FirstAcceptedUpdateAfterOneSecond) {
  tracker.update_progress(app, 1'048'576, 4'194'304, t0 + std::chrono::seconds(1));
  EXPECT_DOUBLE_EQ(tracker.speed, 209'715.2);
  EXPECT_EQ(tracker.last_downloaded, 1'048'576u);
  EXPECT_EQ(tracker.last_time, t0 + std::chrono::seconds(1));
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "download_progress");
  const auto& p = events[0].second;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_TRUE(p["progress"].is_number_float());
  EXPECT_DOUBLE_EQ(p["progress"].get<double>(), 25.0);
  EXPECT_TRUE(p["downloaded"].is_number_unsigned());
  EXPECT_EQ(p["downloaded"].get<std::uint64_t>(), 1'048'576u);
  EXPECT_TRUE(p["total"].is_number_unsigned());
  EXPECT_EQ(p["total"].get<std::uint64_t>(), 4'194'304u);
  EXPECT_TRUE(p["speed"].is_number_float());
  EXPECT_DOUBLE_EQ(p["speed"].get<double>(), 209'715.2);
}

TEST_F(ProgressTrackerTest, ReportsEvery100msGiveOneEventPerHalfSecond) {
  for (int tick = 1; tick <= 10; ++tick) {
    tracker.update_progress(app, static_cast<std::uint64_t>(tick) * 1000, 1'000'000, t0 + milliseconds(100 * tick));
  }
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second["downloaded"].get<std::uint64_t>(), 5000u);
  EXPECT_EQ(events[1].second["downloaded"].get<std::uint64_t>(), 10000u);
  // First interval: 5000 bytes in 0.5 s; second: the 5000 bytes since the last accepted update, 0.5 s.
  const double first = 10'000.0 * 0.2;
  EXPECT_DOUBLE_EQ(events[0].second["speed"].get<double>(), first);
  EXPECT_DOUBLE_EQ(events[1].second["speed"].get<double>(), first * 0.8 + 10'000.0 * 0.2);
  EXPECT_EQ(tracker.last_time, t0 + milliseconds(1000));
}

TEST_F(ProgressTrackerTest, ThrottleBoundaryIsExactlyHalfASecond) {
  tracker.update_progress(app, 100, 1000, t0 + milliseconds(500) - nanoseconds(1));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_EQ(tracker.last_downloaded, 0u);
  EXPECT_EQ(tracker.speed, 0.0);
  EXPECT_EQ(tracker.last_time, t0);
  tracker.update_progress(app, 100, 1000, t0 + milliseconds(500));
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_DOUBLE_EQ(tracker.speed, 40.0);
}

TEST_F(ProgressTrackerTest, ClockBeforeLastTimeCountsAsNoTimePassed) {
  tracker.update_progress(app, 100, 1000, t0 - std::chrono::seconds(10));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_EQ(tracker.last_time, t0);
}

TEST_F(ProgressTrackerTest, SmallerCountGivesZeroDeltaAndBecomesTheNewCount) {
  tracker.update_progress(app, 1000, 10'000, t0 + std::chrono::seconds(1));
  const double speed = tracker.speed;
  ASSERT_DOUBLE_EQ(speed, 200.0);
  tracker.update_progress(app, 400, 10'000, t0 + std::chrono::seconds(2));
  EXPECT_DOUBLE_EQ(tracker.speed, speed * 0.8);
  EXPECT_EQ(tracker.last_downloaded, 400u);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_DOUBLE_EQ(events[1].second["progress"].get<double>(), 4.0);
}

TEST_F(ProgressTrackerTest, UnknownTotalEmitsNothingButKeepsTheSpeed) {
  tracker.update_progress(app, 2000, 0, t0 + std::chrono::seconds(2));
  EXPECT_DOUBLE_EQ(tracker.speed, 200.0);
  EXPECT_EQ(tracker.last_downloaded, 2000u);
  EXPECT_EQ(tracker.last_time, t0 + std::chrono::seconds(2));
  emit_download_complete(app, 0);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(ProgressTrackerTest, MoreThanTotalIsNotClamped) {
  tracker.update_progress(app, 1500, 1000, t0 + std::chrono::seconds(1));
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(events[0].second["progress"].get<double>(), 150.0);
}

TEST_F(ProgressTrackerTest, RefusedEventStillUpdatesTheTracker) {
  sink->refuse();
  tracker.update_progress(app, 1000, 1000, t0 + std::chrono::seconds(1));
  EXPECT_EQ(tracker.last_downloaded, 1000u);
  EXPECT_DOUBLE_EQ(tracker.speed, 200.0);
}

TEST_F(ProgressTrackerTest, CompleteReportsTheTotalWhateverArrived) {
  tracker.update_progress(app, 10, 5'000'000, t0 + std::chrono::seconds(1));
  const ProgressTracker before = tracker;
  emit_download_complete(app, 5'000'000);
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "download_progress");
  EXPECT_EQ(events[1].second,
            (nlohmann::json{{"progress", 100.0}, {"downloaded", 5'000'000u}, {"total", 5'000'000u}, {"speed", 0.0}}));
  EXPECT_TRUE(events[1].second["speed"].is_number_float());
  EXPECT_TRUE(events[1].second["progress"].is_number_float());
  EXPECT_EQ(tracker.last_downloaded, before.last_downloaded);
  EXPECT_EQ(tracker.speed, before.speed);
}

}  // namespace
}  // namespace launcher::update
