#include "launcher/update/net/http_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "server/server_fixture.hpp"

namespace launcher::update {
namespace {

using nlohmann::json;
using testing::GameServer;

struct Received {
  int heads = 0;
  ResponseHead head;
  std::string body;
  int chunks_before_head = 0;
};

Result<void, TransferError> fetch(HttpClient& client, const std::string& url, Received& got) {
  return client.get(
      url,
      [&got](const ResponseHead& head) {
        ++got.heads;
        got.head = head;
        return Status();
      },
      [&got](std::string_view chunk) {
        if (got.heads == 0) ++got.chunks_before_head;
        got.body.append(chunk);
        return Status();
      });
}

TEST(HttpClient, HandsOverHeadOnceThenBody) {
  const std::string big(300000, 'x');
  GameServer server(
      json{{"routes",
            {{"GET /empty", {{"status", 204}}},
             {"GET /page", {{"status", 404}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "gone"}}},
             {"GET /big", {{"body", big}}},
             {"GET /nolen", {{"body", "abc"}, {"faults", "no_length"}}}}}});
  const struct {
    const char* path;
    long status;
    std::optional<std::uint64_t> length;
    const char* type;
    std::string body;
  } cases[] = {
      {"/empty", 204, 0, "", ""},
      {"/page", 404, 4, "text/html", "gone"},
      {"/big", 200, big.size(), "", big},
      {"/nolen", 200, std::nullopt, "", "abc"},
  };
  HttpClient client(GameServer::http());
  for (const auto& c : cases) {
    Received got;
    const auto done = fetch(client, server.url(c.path), got);
    ASSERT_TRUE(done.ok()) << c.path << ": " << done.error().text;
    EXPECT_EQ(got.heads, 1) << c.path;
    EXPECT_EQ(got.chunks_before_head, 0) << c.path;
    EXPECT_EQ(got.head.status, c.status) << c.path;
    EXPECT_EQ(got.head.content_length, c.length) << c.path;
    EXPECT_EQ(got.head.content_type, c.type) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
  }
}

TEST(HttpClient, FailingCallbackStopsTheTransferWithItsText) {
  GameServer server(json{{"routes", {{"GET /f", {{"body", std::string(200000, 'y')}}}}}});
  HttpClient client(GameServer::http());
  int chunks = 0;
  const auto head_fails = client.get(
      server.url("/f"), [](const ResponseHead&) { return Status(Fail("head refused")); },
      [&chunks](std::string_view) {
        ++chunks;
        return Status();
      });
  ASSERT_FALSE(head_fails.ok());
  EXPECT_TRUE(head_fails.error().from_callback);
  EXPECT_EQ(head_fails.error().text, "head refused");
  EXPECT_EQ(chunks, 0);

  const auto chunk_fails = client.get(
      server.url("/f"), [](const ResponseHead&) { return Status(); },
      [&chunks](std::string_view) {
        ++chunks;
        return Status(Fail("disk full"));
      });
  ASSERT_FALSE(chunk_fails.ok());
  EXPECT_TRUE(chunk_fails.error().from_callback);
  EXPECT_EQ(chunk_fails.error().text, "disk full");
  EXPECT_EQ(chunks, 1);
}

// Nothing may unwind through curl: a callback's exception stops the transfer and becomes its error.
TEST(HttpClient, ThrowingCallbackStopsTheTransferWithTheExceptionsText) {
  GameServer server(json{{"routes", {{"GET /f", {{"body", std::string(200000, 'y')}}}}}});
  HttpClient client(GameServer::http());
  const auto fine = [] { return Status(); };
  const struct {
    const char* name;
    std::function<void()> in_head;
    std::function<void()> in_chunk;
    const char* text;
    int chunks;
  } cases[] = {
      {"head throws", [] { throw std::runtime_error("head broke"); }, fine, "head broke", 0},
      {"chunk throws", fine, [] { throw std::runtime_error("sink broke"); }, "sink broke", 1},
      {"chunk throws no standard exception", fine, [] { throw 7; }, "unknown exception", 1},
  };
  for (const auto& c : cases) {
    int chunks = 0;
    const auto done = client.get(
        server.url("/f"),
        [&c](const ResponseHead&) {
          c.in_head();
          return Status();
        },
        [&c, &chunks](std::string_view) {
          ++chunks;
          c.in_chunk();
          return Status();
        });
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_TRUE(done.error().from_callback) << c.name;
    EXPECT_EQ(done.error().text, c.text) << c.name;
    EXPECT_EQ(chunks, c.chunks) << c.name;
  }
  const auto after = client.get_bytes(server.url("/f"));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after.value().size(), 200000u) << "the client still serves requests";
}

TEST(HttpClient, TransferFailuresCarryCurlsDescription) {
  GameServer server(json{{"routes",
                          {{"GET /cut", {{"body", std::string(1000, 'z')}, {"faults", "cut_after:100"}}},
                           {"GET /drop", {{"faults", "drop"}}}}}});
  HttpClient client(GameServer::http());
  for (const std::string& url : {server.url("/cut"), server.url("/drop"), std::string("no scheme at all")}) {
    Received got;
    const auto done = fetch(client, url, got);
    ASSERT_FALSE(done.ok()) << url;
    EXPECT_FALSE(done.error().from_callback);
    EXPECT_FALSE(done.error().text.empty());
  }
}

TEST(HttpClient, StalledBodyFailsAfterTheStallTimeout) {
  GameServer server(
      json{{"routes", {{"GET /stall", {{"body", std::string(1000, 's')}, {"faults", "stall_after:10"}}}}}});
  HttpSettings settings = GameServer::http();
  settings.stall_timeout_s = 1;
  HttpClient client(settings);
  Received got;
  const auto start = std::chrono::steady_clock::now();
  const auto done = fetch(client, server.url("/stall"), got);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(got.body.size(), 10u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(HttpClient, AddressesAreSentPercentEncodedAsParsed) {
  GameServer server;
  HttpClient client(GameServer::http());
  for (const char* path : {"/a b.txt", "/already%20encoded", "/x?q=1"}) {
    const auto body = client.get_bytes(server.url(path));
    ASSERT_TRUE(body.ok()) << body.error();
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/a%20b.txt");
  EXPECT_EQ(requests[1]["path"], "/already%20encoded");
  EXPECT_EQ(requests[2]["path"], "/x?q=1");
}

TEST(HttpClient, GetBytesReturnsAnyStatusesBody) {
  GameServer server(json{{"routes", {{"GET /m", {{"status", 404}, {"json", {{"files", json::array()}}}}}}}});
  HttpClient client(GameServer::http());
  const auto body = client.get_bytes(server.url("/m"));
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), R"({"files":[]})");
}

TEST(HttpClient, OneClientServesManyThreads) {
  GameServer server(json{{"routes", {{"GET /t", {{"body", std::string(50000, 't')}}}}}});
  HttpClient client(GameServer::http());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto body = client.get_bytes(server.url("/t"));
        if (body.ok() && body.value().size() == 50000) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace launcher::update
