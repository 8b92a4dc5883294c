#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace launcher {
namespace {

// A type without a default constructor can be held: a result never makes a value it was not given.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(Result, HoldsEitherTheValueOrTheError) {
  Result<NoDefault> ok = NoDefault(7);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->value, 7);

  Result<NoDefault> failed = Fail("no value");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no value");

  // Value and error of the same type stay apart.
  Result<std::string> text = std::string("value");
  Result<std::string> text_failed = Fail("error");
  EXPECT_EQ(text.value(), "value");
  EXPECT_EQ(text_failed.error(), "error");

  Result<std::unique_ptr<int>> moved = std::make_unique<int>(3);
  std::unique_ptr<int> taken = std::move(moved.value());
  EXPECT_EQ(*taken, 3);

  Status done;
  EXPECT_TRUE(done.ok());
}

TEST(ResultDeathTest, WrongAccessEndsTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<int> failed = Fail("disk full");
  EXPECT_DEATH((void)failed.value(), "value of a failed result was read \\(its error: disk full\\)");
  Result<int> ok = 1;
  EXPECT_DEATH((void)ok.error(), "error of a successful result was read");
  Status done;
  EXPECT_DEATH((void)done.error(), "error of a successful result was read");
}

}  // namespace
}  // namespace launcher
