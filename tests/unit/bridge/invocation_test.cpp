// Every call of the page gets exactly one answer: the first one given, or a rejection when the call is
// dropped without one.
#include "framework/core/invocation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "framework/core/command_bridge.hpp"
#include "package/packaged_grant.hpp"
#include "unit/recording_responder.hpp"

using namespace launcher::framework;

namespace {

// Builds a local call from the main window with empty args, answered through the given responder.
Invocation make_call(std::shared_ptr<Responder> responder, std::string command = "cmd") {
  return Invocation(std::move(command), nlohmann::json::object(), std::move(responder),
                    CallerInfo{"main", "main", true, {}});
}

TEST(Invocation, AnswersOnceHoweverTheCallEnds) {
  // The rejection text a call gets when it is destroyed without an answer.
  const std::string dropped = task_failed_error(kDroppedUnanswered);
  const struct {
    const char* name;
    std::function<void(Invocation&)> end;
    bool resolved;
    std::string text;
    std::string log;
  } cases[] = {
      {"resolved", [](Invocation& c) { c.resolve(5); }, true, "5", ""},
      {"rejected", [](Invocation& c) { c.reject("no"); }, false, "no", ""},
      {"resolved, then rejected",
       [](Invocation& c) {
         c.resolve("first");
         c.reject("second");
       },
       true, "\"first\"", ""},
      {"task failed", [](Invocation& c) { c.reject_task_failed("disk on fire"); }, false,
       "background task failed: disk on fire", "command cmd: background task failed: disk on fire\n"},
      // A task failing after its answer is still written out, but answers nothing more.
      {"resolved, then the task failed",
       [](Invocation& c) {
         c.resolve(nullptr);
         c.reject_task_failed("late");
       },
       true, "null", "command cmd: background task failed: late\n"},
      {"dropped", [](Invocation&) {}, false, dropped, "command cmd: " + dropped + "\n"},
      {"moved on and dropped there", [](Invocation& c) { Invocation taken = std::move(c); }, false, dropped,
       "command cmd: " + dropped + "\n"},
      {"assigned over",
       [](Invocation& c) {
         auto other = std::make_shared<test::RecordingResponder>();
         // Assigning over c destroys its first call, which is then rejected and logged under cmd.
         // The new call answers the other responder, so the tested responder sees only the drop.
         c = make_call(other, "other");
         c.resolve(1);
       },
       false, dropped, "command cmd: " + dropped + "\n"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<test::RecordingResponder>();
    ::testing::internal::CaptureStderr();
    {
      // The inner scope ends the Invocation, so an unanswered call is rejected by its destructor
      // before the stderr capture stops.
      Invocation call = make_call(responder);
      c.end(call);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // A zero wait: the answer must already be there once the call's scope has closed.
    auto answer = responder->wait(std::chrono::milliseconds(0));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->resolved, c.resolved) << c.name;
    EXPECT_EQ(answer->text, c.text) << c.name;
    EXPECT_EQ(responder->count(), 1) << c.name;
    // Only task failures and dropped calls write to stderr, as one line of "command", the command
    // name and the text.
    EXPECT_EQ(log, c.log) << c.name;
  }
}

TEST(Invocation, RacingAnswersFromTwoThreadsGiveOne) {
  ::testing::internal::CaptureStderr();
  // Each of 200 rounds races a worker's rejection against the main thread's resolve. Whichever
  // wins, the responder must count exactly one answer; the failure log is captured and discarded.
  for (int i = 0; i < 200; ++i) {
    auto responder = std::make_shared<test::RecordingResponder>();
    {
      Invocation call = make_call(responder);
      std::thread worker([&call] { call.reject_task_failed("worker"); });
      call.resolve(i);
      worker.join();
    }
    ASSERT_EQ(responder->count(), 1) << "round " << i;
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST(Invocation, ACallAHandlerTakesAndDropsIsStillAnswered) {
  CommandBridge bridge{PermissionAuthority(launcher::package::build_grant("https://api.example.test/"))};
  std::vector<std::thread> threads;
  // The handler claims every call and answers none. The first command's call stays in place and is
  // dropped when routing ends; the second is moved into a thread's lambda and dropped when that
  // thread finishes.
  bridge.set_command_handler([&threads](Invocation& call) {
    if (call.command() == "kept_by_a_thread") {
      threads.emplace_back([taken = std::move(call)] {});
    }
    return true;  // taken over, yet nobody answers
  });
  for (const char* command : {"dropped_by_the_handler", "kept_by_a_thread"}) {
    auto responder = std::make_shared<test::RecordingResponder>();
    ::testing::internal::CaptureStderr();
    bridge.route(make_call(responder, command));
    // Joining ensures the thread's lambda, and with it the moved call, has been destroyed and so
    // answered before the answer is read.
    for (auto& t : threads) t.join();
    threads.clear();
    const std::string log = ::testing::internal::GetCapturedStderr();
    auto answer = responder->wait(std::chrono::milliseconds(0));
    ASSERT_TRUE(answer) << command;
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->text, "background task failed: the call was dropped without an answer");
    EXPECT_EQ(responder->count(), 1);
    EXPECT_EQ(log, std::string("command ") + command + ": " + answer->text + "\n");
  }
}

}  // namespace
