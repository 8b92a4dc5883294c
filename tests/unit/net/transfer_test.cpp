// The one transfer of the program (src/net) against the test game server: what a sink and its validators
// are handed and when, how a transfer fails, what a handle keeps from one transfer to the next and what it
// does not.
#include "net/transfer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "server/server_fixture.hpp"

namespace launcher::net {
namespace {

using nlohmann::json;
using testing::GameServer;

// A settings value names its protocols: there is no default to fall back on.
static_assert(!std::is_default_constructible_v<Settings>);
static_assert(!std::is_default_constructible_v<Protocols>);

Settings web() { return GameServer::settings(Protocols::http_and_https()); }

Request get(const std::string& url) { return Request{.url = std::move(Url::parse(url, Url::Spaces::encoded).value())}; }

// Records every step it is handed, in order, and may refuse or throw at one of them.
class Recorder final : public StringSink {
 public:
  std::vector<std::string> steps;
  int heads = 0;
  int chunks_before_head = 0;
  Head head;
  std::function<Status()> on_open = [] { return Status(); };
  std::function<Status()> on_put = [] { return Status(); };

 protected:
  Status open(const Head& h) override {
    ++heads;
    head = h;
    steps.push_back("open " + std::to_string(h.status));
    return on_open();
  }
  Status put(std::string_view chunk) override {
    if (heads == 0) ++chunks_before_head;
    steps.push_back("put");
    if (Status ok = on_put(); !ok) return ok;
    return StringSink::put(chunk);
  }
  Status finish() override {
    steps.push_back("finish");
    return {};
  }
  void commit() override { steps.push_back("commit"); }
  void discard() override { steps.push_back("discard"); }
};

// A validator that writes its steps into its sink's record.
class Witness final : public Validator {
 public:
  Witness(std::vector<std::string>& steps, std::optional<std::string> refuse_at_end = std::nullopt)
      : steps_(steps), refuse_at_end_(std::move(refuse_at_end)) {}
  Status init(const Head& head) override {
    steps_.push_back("init " + std::to_string(head.status));
    return {};
  }
  Status write(std::string_view) override {
    steps_.push_back("write");
    return {};
  }
  Status validate() override {
    steps_.push_back("validate");
    if (refuse_at_end_) return Fail(*refuse_at_end_);
    return {};
  }
  void abort() override { steps_.push_back("abort"); }

 private:
  std::vector<std::string>& steps_;
  std::optional<std::string> refuse_at_end_;
};

// The steps with every run of body steps ("put", "write") as one "body": how many there are depends on how
// the body was cut into chunks.
std::vector<std::string> outline(const std::vector<std::string>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) {
    const bool body = s == "put" || s == "write";
    if (!body) {
      out.push_back(s);
    } else if (out.empty() || out.back() != "body") {
      out.push_back("body");
    }
  }
  return out;
}

TEST(Transfer, HandsOverHeadOnceThenBody) {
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
  Handle handle;
  for (const auto& c : cases) {
    Recorder got;
    const auto done = perform(handle, web(), get(server.url(c.path)), got);
    ASSERT_TRUE(done.ok()) << c.path << ": " << done.error().text;
    EXPECT_EQ(got.heads, 1) << c.path;
    EXPECT_EQ(got.chunks_before_head, 0) << c.path;
    EXPECT_EQ(got.head.status, c.status) << c.path;
    EXPECT_EQ(got.head.content_length, c.length) << c.path;
    EXPECT_EQ(got.head.content_type, c.type) << c.path;
    EXPECT_EQ(got.head.url, server.url(c.path)) << c.path;
    EXPECT_EQ(done.value().status, c.status) << c.path;
    EXPECT_EQ(got.body(), c.body) << c.path;
  }
}

TEST(Transfer, TheHeadCarriesTheFinalAnswersReasonAndHeadersInOrder) {
  GameServer server(
      json{{"routes",
            {{"GET /h",
              {{"status", 201}, {"headers", {{"X-First", " one "}, {"X-Second", "two"}}}, {"body", "created"}}}}}});
  Recorder got;
  ASSERT_TRUE(perform(web(), get(server.url("/h")), got).ok());
  EXPECT_EQ(got.head.reason, "Created");
  std::vector<Header> named;
  for (const auto& h : got.head.headers)
    if (h.first.starts_with("X-")) named.push_back(h);
  EXPECT_EQ(named, (std::vector<Header>{{"X-First", "one"}, {"X-Second", "two"}}));
}

TEST(Transfer, ARefusingSinkStopsTheTransferWithItsText) {
  GameServer server(json{{"routes", {{"GET /f", {{"body", std::string(200000, 'y')}}}}}});
  Recorder head_fails;
  head_fails.on_open = [] { return Status(Fail("head refused")); };
  const auto at_head = perform(web(), get(server.url("/f")), head_fails);
  ASSERT_FALSE(at_head.ok());
  EXPECT_EQ(at_head.error().kind, Error::Kind::refused);
  EXPECT_EQ(at_head.error().text, "head refused");
  EXPECT_EQ(outline(head_fails.steps), (std::vector<std::string>{"open 200", "discard"}));

  Recorder chunk_fails;
  chunk_fails.on_put = [] { return Status(Fail("disk full")); };
  const auto in_body = perform(web(), get(server.url("/f")), chunk_fails);
  ASSERT_FALSE(in_body.ok());
  EXPECT_EQ(in_body.error().kind, Error::Kind::refused);
  EXPECT_EQ(in_body.error().text, "disk full");
  EXPECT_EQ(chunk_fails.steps, (std::vector<std::string>{"open 200", "put", "discard"}));
}

// Nothing may unwind through curl: a sink's exception stops the transfer and becomes its error.
TEST(Transfer, AThrowingSinkStopsTheTransferWithTheExceptionsText) {
  GameServer server(json{{"routes", {{"GET /f", {{"body", std::string(200000, 'y')}}}}}});
  const auto fine = [] { return Status(); };
  const struct {
    const char* name;
    std::function<Status()> in_head;
    std::function<Status()> in_chunk;
    const char* text;
    int chunks;
  } cases[] = {
      {"head throws", [&]() -> Status { throw std::runtime_error("head broke"); }, fine, "head broke", 0},
      {"chunk throws", fine, [&]() -> Status { throw std::runtime_error("sink broke"); }, "sink broke", 1},
      {"chunk throws no standard exception", fine, [&]() -> Status { throw 7; }, "unknown exception", 1},
  };
  Handle handle;
  for (const auto& c : cases) {
    Recorder got;
    got.on_open = c.in_head;
    got.on_put = c.in_chunk;
    const auto done = perform(handle, web(), get(server.url("/f")), got);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error().kind, Error::Kind::thrown) << c.name;
    EXPECT_EQ(done.error().text, c.text) << c.name;
    EXPECT_EQ(std::count(got.steps.begin(), got.steps.end(), "put"), c.chunks) << c.name;
    EXPECT_EQ(got.steps.back(), "discard") << c.name;
  }
  StringSink after;
  const auto done = perform(handle, web(), get(server.url("/f")), after);
  ASSERT_TRUE(done.ok()) << done.error().text;
  EXPECT_EQ(after.body().size(), 200000u) << "the handle still serves requests";
}

TEST(Transfer, ValidatorsSeeEveryStepAfterTheSinkAndMayRefuse) {
  GameServer server(json{{"routes", {{"GET /ok", {{"body", std::string(100000, 'v')}}}}}});
  Recorder whole;
  whole.add(std::make_unique<Witness>(whole.steps));
  ASSERT_TRUE(perform(web(), get(server.url("/ok")), whole).ok());
  EXPECT_EQ(outline(whole.steps),
            (std::vector<std::string>{"open 200", "init 200", "body", "finish", "validate", "commit"}));
  // Each chunk is stored, then shown to the validators.
  std::vector<std::string> body(whole.steps.begin() + 2, whole.steps.end() - 3);
  ASSERT_GE(body.size(), 4u);
  for (std::size_t i = 0; i < body.size(); ++i) EXPECT_EQ(body[i], i % 2 == 0 ? "put" : "write") << i;

  Recorder refused;
  refused.add(std::make_unique<Witness>(refused.steps, "not what was wanted"));
  const auto done = perform(web(), get(server.url("/ok")), refused);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, Error::Kind::refused);
  EXPECT_EQ(done.error().text, "not what was wanted");
  const auto steps = outline(refused.steps);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 4, steps.end()),
            (std::vector<std::string>{"finish", "validate", "abort", "discard"}));
}

TEST(Transfer, ASuccessStatusValidatorRefusesAtTheHeadBeforeAnyBody) {
  GameServer server(json{{"routes",
                          {{"GET /gone", {{"status", 410}, {"body", "gone"}}},
                           {"GET /moved", {{"status", 302}, {"headers", {{"Location", "/ok"}}}}},
                           {"GET /big-error", {{"status", 500}, {"body", std::string(5000, 'e')}}},
                           {"GET /ok", {{"body", "fine"}}}}}});
  const struct {
    const char* path;
    std::optional<std::string> refusal;
  } cases[] = {
      {"/gone", "status 410"},
      {"/moved", "status 302"},
      {"/big-error", "status 500"},  // refused for its status, not for its length over the cap
      {"/ok", std::nullopt},
  };
  Settings capped = web();
  capped.max_body = 100;
  for (const auto& c : cases) {
    Recorder got;
    got.add(std::make_unique<SuccessStatus>([](long status) { return "status " + std::to_string(status); }));
    const auto done = perform(capped, get(server.url(c.path)), got);
    if (!c.refusal) {
      EXPECT_TRUE(done.ok()) << c.path;
      EXPECT_EQ(got.body(), "fine");
      continue;
    }
    ASSERT_FALSE(done.ok()) << c.path;
    EXPECT_EQ(done.error().kind, Error::Kind::refused) << c.path;
    EXPECT_EQ(done.error().text, *c.refusal) << c.path;
    EXPECT_EQ(std::count(got.steps.begin(), got.steps.end(), "put"), 0) << c.path;
  }
  int to_ok = 0;
  for (const auto& r : server.requests()) to_ok += r["path"] == "/ok";
  EXPECT_EQ(to_ok, 1) << "the redirect was not followed";
}

TEST(Transfer, BodiesOverTheCapAreRefusedAnnouncedOrAsTheyArrive) {
  const std::string ten = "0123456789";
  GameServer server(json{{"routes",
                          {{"GET /ten", {{"body", ten}}},
                           {"GET /ten-unsized", {{"body", ten}, {"faults", "no_length"}}},
                           {"GET /big-unsized", {{"body", std::string(300000, 'b')}, {"faults", "no_length"}}}}}});
  const struct {
    const char* path;
    std::uint64_t cap;
    bool fits;
    std::size_t most_stored;
  } cases[] = {
      {"/ten", 10, true, 10},        {"/ten-unsized", 10, true, 10},      {"/ten", 9, false, 0},
      {"/ten-unsized", 9, false, 9}, {"/big-unsized", 1000, false, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    Settings capped = web();
    capped.max_body = c.cap;
    Recorder got;
    const auto done = perform(capped, get(server.url(c.path)), got);
    EXPECT_LE(got.body().size(), c.most_stored);
    if (c.fits) {
      ASSERT_TRUE(done.ok()) << done.error().text;
      EXPECT_EQ(got.body(), ten);
      continue;
    }
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, Error::Kind::too_large);
    EXPECT_EQ(got.heads, 1) << "the head is handed over before the cap refuses the body";
    EXPECT_EQ(got.steps.back(), "discard");
  }
}

TEST(Transfer, TransferFailuresCarryCurlsDescription) {
  GameServer server(json{{"routes",
                          {{"GET /cut", {{"body", std::string(1000, 'z')}, {"faults", "cut_after:100"}}},
                           {"GET /drop", {{"faults", "drop"}}}}}});
  for (const std::string& url : {server.url("/cut"), server.url("/drop")}) {
    StringSink got;
    const auto done = perform(web(), get(url), got);
    ASSERT_FALSE(done.ok()) << url;
    EXPECT_EQ(done.error().kind, Error::Kind::transfer);
    EXPECT_FALSE(done.error().text.empty());
  }
  const auto unparsed = Url::parse("no scheme at all", Url::Spaces::encoded);
  ASSERT_FALSE(unparsed.ok());
  EXPECT_FALSE(unparsed.error().empty());
}

TEST(Transfer, OnlyTheSettingsProtocolsAreSpoken) {
  GameServer server(json{{"routes", {{"GET /x", {{"body", "over http"}}}}}});
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  const struct {
    const char* name;
    Protocols protocols;
    std::string url;
  } cases[] = {
      {"a local file", Protocols::http_and_https(), "file:///etc/hostname"},
      {"a local file, HTTPS only", Protocols::https_only(), "file:///etc/hostname"},
      {"plain HTTP, HTTPS only", Protocols::https_only(), plain},
      {"FTP", Protocols::http_and_https(), "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder got;
    const auto done = perform(GameServer::settings(c.protocols), get(c.url), got);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, Error::Kind::transfer);
    EXPECT_NE(done.error().text.find("not supported"), std::string::npos) << done.error().text;
    EXPECT_EQ(got.heads, 0);
    EXPECT_EQ(got.body(), "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Transfer, StalledBodyFailsAfterTheStallTimeout) {
  GameServer server(
      json{{"routes", {{"GET /stall", {{"body", std::string(1000, 's')}, {"faults", "stall_after:10"}}}}}});
  Settings settings = web();
  settings.stall_timeout_s = 1;
  StringSink got;
  const auto start = std::chrono::steady_clock::now();
  const auto done = perform(settings, get(server.url("/stall")), got);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(got.body().size(), 10u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A trickle that never stalls for a second still ends at the time limit.
TEST(Transfer, TheTimeLimitEndsATrickle) {
  GameServer server(json{{"routes", {{"GET /drip", {{"body", std::string(100, 'd')}, {"faults", "drip:10"}}}}}});
  Settings settings = web();
  settings.time_limit_s = 2;
  StringSink got;
  const auto start = std::chrono::steady_clock::now();
  const auto done = perform(settings, get(server.url("/drip")), got);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, Error::Kind::transfer);
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GT(got.body().size(), 0u);
  EXPECT_LT(got.body().size(), 100u);
}

TEST(Transfer, TheCancelFlagStopsAWaitingTransfer) {
  GameServer server(
      json{{"routes", {{"GET /stall", {{"body", std::string(1000, 's')}, {"faults", "stall_after:10"}}}}}});
  std::atomic<bool> cancel{false};
  Request request = get(server.url("/stall"));
  request.cancel = &cancel;
  std::thread raise([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  StringSink got;
  const auto start = std::chrono::steady_clock::now();
  const auto done = perform(web(), request, got);
  raise.join();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, Error::Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Transfer, AddressesAreSentPercentEncodedAsParsed) {
  GameServer server;
  for (const char* path : {"/a b.txt", "/already%20encoded", "/x?q=1"}) {
    StringSink got;
    const auto done = perform(web(), get(server.url(path)), got);
    ASSERT_TRUE(done.ok()) << done.error().text;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/a%20b.txt");
  EXPECT_EQ(requests[1]["path"], "/already%20encoded");
  EXPECT_EQ(requests[2]["path"], "/x?q=1");
  EXPECT_FALSE(Url::parse(server.url("/a b.txt")).ok()) << "blanks are refused unless asked for";
}

TEST(Transfer, AnyStatusesBodyIsHandedOver) {
  GameServer server(json{{"routes", {{"GET /m", {{"status", 404}, {"json", {{"files", json::array()}}}}}}}});
  StringSink got;
  const auto done = perform(web(), get(server.url("/m")), got);
  ASSERT_TRUE(done.ok()) << done.error().text;
  EXPECT_EQ(got.body(), R"({"files":[]})");
}

// One handle runs its transfers on one connection, and each starts from libcurl's defaults: nothing of a
// request (method, headers, body, time limit) reaches the next.
TEST(Transfer, AHandleKeepsItsConnectionButNoneOfTheLastRequest) {
  GameServer server(json{{"routes",
                          {{"POST /form", {{"body", "posted"}}},
                           {"PUT /put", {{"body", "put"}}},
                           {"GET /slow", {{"body", std::string(30, 's')}, {"faults", "drip:20"}}},
                           {"GET /plain", {{"body", "plain"}}}}}});
  Handle handle;
  const auto run = [&](Request request, const Settings& settings = web()) {
    StringSink got;
    const auto done = perform(handle, settings, request, got);
    EXPECT_TRUE(done.ok()) << done.error().text;
    return got.take();
  };
  Request post = get(server.url("/form"));
  post.method = "POST";
  post.headers = {{"X-Only-Once", "1"}, {"Content-Type", "text/plain"}};
  post.body = "a body";
  EXPECT_EQ(run(std::move(post)), "posted");
  EXPECT_EQ(run(get(server.url("/plain"))), "plain");
  Request put = get(server.url("/put"));
  put.method = "PUT";
  EXPECT_EQ(run(std::move(put)), "put");
  Settings limited = web();
  limited.time_limit_s = 1;
  EXPECT_EQ(run(get(server.url("/plain")), limited), "plain");
  EXPECT_EQ(run(get(server.url("/slow"))), std::string(30, 's')) << "1.5 s: the last request's limit is gone";

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"], "a body");
  EXPECT_EQ(requests[0]["headers"]["X-Only-Once"], "1");
  for (std::size_t i : {1u, 3u, 4u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i]["method"], "GET");
    EXPECT_EQ(requests[i]["body"], "");
    EXPECT_FALSE(requests[i]["headers"].contains("X-Only-Once"));
    EXPECT_FALSE(requests[i]["headers"].contains("Content-Type"));
  }
  EXPECT_EQ(requests[2]["method"], "PUT");
  std::set<int> ports;
  for (const auto& r : requests) ports.insert(r["port"].get<int>());
  EXPECT_EQ(ports.size(), 1u) << "every transfer went over the first one's connection";
}

TEST(Transfer, HandlesOnManyThreadsAtOnce) {
  GameServer server(json{{"routes", {{"GET /t", {{"body", std::string(50000, 't')}}}}}});
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      Handle handle;
      for (int k = 0; k < 5; ++k) {
        StringSink got;
        if (perform(handle, web(), get(server.url("/t")), got).ok() && got.body().size() == 50000) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace launcher::net
