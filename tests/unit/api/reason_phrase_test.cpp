/*
 * Checks that reason_phrase maps each registered status code to its name, and gives an empty
 * string for codes registered as unused, for unlisted codes such as 599, and for values outside
 * the status range like 0 and 1000.
 */
#include <gtest/gtest.h>

#include "launcher/update/api/update_request.hpp"

namespace launcher::update {
namespace {

TEST(ReasonPhrase, RegisteredCodesHaveTheirNamesOthersNone) {
  const struct {
    long code;
    const char* phrase;
  } cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {400, "Bad Request"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
      {306, ""},  // registered as unused
      {418, ""},  // registered as unused
      {599, ""},
      {0, ""},
      {1000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.code), c.phrase) << c.code;
}

}  // namespace
}  // namespace launcher::update
