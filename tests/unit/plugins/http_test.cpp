// The page's HTTP client plugin against the test game server: what the page gets back, what reaches the
// server, the addresses it refuses, and the ways an answer can fail.
#include "framework/plugins/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/runtime.hpp"
#include "framework/core/permission_authority.hpp"
#include "package/packaged_grant.hpp"
#include "plugin_call.hpp"
#include "server/server_fixture.hpp"

namespace launcher::framework {
namespace {

using test::call_plugin;
using test::PluginAnswer;

nlohmann::json scenario() {
  std::ifstream in(std::string(TESTS_SOURCE_DIR) + "/server/scenarios/http_plugin.json");
  // parse throws if the scenario file is missing or is not valid JSON.
  return nlohmann::json::parse(in);
}

class HttpPluginTest : public ::testing::Test {
 protected:
  // Each test gets a fresh server built from the scenario, so its list of recorded requests starts
  // empty.
  HttpPluginTest() : server_(scenario()) {}

  // The grant's scope for the page's window, with the test server as the API host.
  PermissionAuthority::Decision scope(const char* command = "http|fetch") const {
    // Builds the grant with the server's origin as the API base, so the HTTP scope admits only
    // this server. It then asks the authority for the given command's decision from the main
    // window.
    const PermissionAuthority authority(package::build_grant(server_.origin() + "/"));
    return authority.check({command, "main", "main", true});
  }

  // Network settings that trust the test server's certificate authority file.
  net::Settings settings() const { return http_plugin_network(testing::GameServer::ca_file()); }

  // [[name, value], ...] as the page sends headers (a braced list of pairs would make a JSON object).
  static nlohmann::json pairs(const std::vector<std::pair<std::string, nlohmann::json>>& list) {
    nlohmann::json out = nlohmann::json::array();
    // Each pair becomes a two-element array; a braced list of pairs would turn into a JSON object
    // instead.
    for (const auto& [name, value] : list) out.push_back(nlohmann::json::array({name, value}));
    return out;
  }

  static nlohmann::json config(const std::string& method, const std::string& url,
                               nlohmann::json headers = nlohmann::json::array(), nlohmann::json data = nullptr) {
    // data defaults to null, which sends no body.
    return {{"clientConfig", {{"method", method}, {"url", url}, {"headers", headers}, {"data", data}}}};
  }

  // fetch, then fetch_send; the head's answer.
  PluginAnswer send(Plugin& http, const nlohmann::json& args, nlohmann::json* rid = nullptr) {
    auto fetched = call_plugin(http, "fetch", args, scope());
    // A rejected fetch is returned as it is, so the caller sees why it was rejected.
    if (!fetched.resolved) return fetched;
    EXPECT_TRUE(fetched.value.is_number_unsigned());
    if (rid) *rid = fetched.value;
    // fetch_send is checked against its own command's decision, not the decision for fetch.
    return call_plugin(http, "fetch_send", {{"rid", fetched.value}}, scope("http|fetch_send"));
  }

  PluginAnswer read_body(Plugin& http, const nlohmann::json& rid) {
    return call_plugin(http, "fetch_read_body", {{"rid", rid}}, scope("http|fetch_read_body"));
  }

  testing::GameServer server_;
};

TEST_F(HttpPluginTest, AnswersStatusHeadersAndBodyAndSendsWhatThePageGave) {
  auto http = http_plugin(settings());
  nlohmann::json rid;
  auto head = send(*http, config("GET", server_.url("/webApi/GetNews/")), &rid);
  ASSERT_TRUE(head.resolved) << head.text;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  EXPECT_EQ(head.value["url"], server_.url("/webApi/GetNews/"));
  EXPECT_EQ(head.value["rid"], rid);
  // Only these two headers are compared; any other headers the server adds are ignored.
  const nlohmann::json expected_headers =
      nlohmann::json::array({{"Content-Type", "application/json; charset=utf-8"}, {"X-Served-By", "test"}});
  nlohmann::json named = nlohmann::json::array();
  for (const auto& pair : head.value["headers"]) {
    if (pair[0] == "Content-Type" || pair[0] == "X-Served-By") named.push_back(pair);
  }
  EXPECT_EQ(named, expected_headers) << head.value["headers"].dump();
  auto body = read_body(*http, rid);
  ASSERT_TRUE(body.resolved) << body.text;
  EXPECT_EQ(nlohmann::json::parse(body.value.get<std::string>()),
            (nlohmann::json{{"msg", "success"}, {"Return", true}, {"news", {{{"title", "Привет"}}}}}));
  // Reading the body removes the request, so a second read finds no request with that id.
  EXPECT_TRUE(read_body(*http, rid).rejected_with("no request with id")) << "the request is gone after its body";

  // A percent-encoded form; the server must receive it byte for byte as the body.
  const std::string form = "email=a%40b.example&password=%26%3D%2B%25%20";
  head = send(*http,
              config("POST", server_.url("/qz/LauncherLoginAction"),
                     pairs({{"Content-Type", "application/x-www-form-urlencoded"}}), form),
              &rid);
  ASSERT_TRUE(head.resolved) << head.text;
  EXPECT_EQ(head.value["status"], 201);
  EXPECT_EQ(head.value["statusText"], "Created");
  EXPECT_EQ(read_body(*http, rid).value, "created");

  head = send(*http, config("GET", server_.url("/empty")), &rid);
  ASSERT_TRUE(head.resolved) << head.text;
  EXPECT_EQ(head.value["status"], 204);
  EXPECT_EQ(read_body(*http, rid).value, "");

  const auto requests = server_.requests();
  // The server records requests in the order they arrive; index 1 is the POST.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["path"], "/qz/LauncherLoginAction");
  EXPECT_EQ(requests[1]["body"], form);
  EXPECT_EQ(requests[1]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  // The client adds no User-Agent header of its own.
  EXPECT_FALSE(requests[1]["headers"].contains("User-Agent")) << "no header of the program's own";
}

TEST_F(HttpPluginTest, RedirectsAreAnsweredNotFollowed) {
  auto http = http_plugin(settings());
  nlohmann::json rid;
  auto head = send(*http, config("GET", server_.url("/moved")), &rid);
  ASSERT_TRUE(head.resolved) << head.text;
  EXPECT_EQ(head.value["status"], 302);
  EXPECT_EQ(head.value["url"], server_.url("/moved"));
  EXPECT_TRUE(std::find(head.value["headers"].begin(), head.value["headers"].end(),
                        nlohmann::json::array({"Location", "/webApi/GetNews/"})) != head.value["headers"].end());
  EXPECT_EQ(read_body(*http, rid).value, "see elsewhere");
  // A single request reached the server, so the 302 and its Location header were passed to the
  // page and not followed.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpPluginTest, AddressesOutsideTheScopeAreRefusedBeforeAnyRequest) {
  auto http = http_plugin(settings());
  const std::string port = std::to_string(server_.port());
  for (const std::string& url : {
           "http://127.0.0.1:" + port + "/webApi/GetNews/",
           "https://localhost:" + port + "/webApi/GetNews/",
           "https://127.0.0.1:" + std::to_string(server_.port() + 1) + "/webApi/GetNews/",
           "https://127.0.0.1:" + port + "@127.0.0.2:" + port + "/webApi/GetNews/",
           "https://user@127.0.0.1:" + port + "/webApi/GetNews/",
       }) {
    auto answer = call_plugin(*http, "fetch", config("GET", url), scope());
    EXPECT_TRUE(answer.rejected_with("is outside the HTTP scope of the permission grant")) << url << " " << answer.text;
  }
  // Without the grant's scope (a decision that names none) nothing is admitted either.
  EXPECT_TRUE(
      call_plugin(*http, "fetch", config("GET", server_.url("/ten")), {}).rejected_with("outside the HTTP scope"));
  // All refusals happen before any connection, so the server has recorded nothing.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpPluginTest, BadArgumentsGetTheArgumentError) {
  auto http = http_plugin(settings());
  const std::string url = server_.url("/ten");
  // Cases in order: missing clientConfig, not an object, no method, no url, a method with a line
  // break, an address that does not parse, a one-element header pair, a non-string header value,
  // headers as an object, a space in a header name, a line break in a header value, and a numeric
  // body.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nlohmann::json::object(), "invalid args `clientConfig` for command `http|fetch`"},
      {{{"clientConfig", "GET"}}, "invalid args `clientConfig`"},
      {{{"clientConfig", {{"url", url}}}}, "invalid args `clientConfig.method`"},
      {{{"clientConfig", {{"method", "GET"}}}}, "invalid args `clientConfig.url`"},
      {config("GET\r\nX: y", url), "not an HTTP method"},
      {config("GET", "not an address"), "not a valid address"},
      {config("GET", url, nlohmann::json::array({nlohmann::json::array({"X-A"})})),
       "invalid args `clientConfig.headers`"},
      {config("GET", url, pairs({{"X-A", 1}})), "invalid args `clientConfig.headers`"},
      {config("GET", url, nlohmann::json{{"X-A", "1"}}), "invalid args `clientConfig.headers`"},
      {config("GET", url, pairs({{"X A", "1"}})), "not a header name"},
      {config("GET", url, pairs({{"X-A", "1\r\nX-Injected: 2"}})), "holds a line break"},
      {config("POST", url, nlohmann::json::array(), 5), "invalid args `clientConfig.data`"},
  };
  for (const auto& [args, text] : cases) {
    auto answer = call_plugin(*http, "fetch", args, scope());
    EXPECT_TRUE(answer.rejected_with(text)) << args.dump() << " -> " << answer.text;
  }
  for (const char* command : {"fetch_send", "fetch_read_body", "fetch_cancel"}) {
    // -1 is not an unsigned id, so each of the three commands rejects it as a bad argument.
    EXPECT_TRUE(call_plugin(*http, command, {{"rid", -1}}, scope()).rejected_with("invalid args `rid`")) << command;
  }
  // An unsigned id that was never issued is named in the rejection text.
  EXPECT_TRUE(call_plugin(*http, "fetch_send", {{"rid", 12345}}, scope()).rejected_with("no request with id 12345"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpPluginTest, BodiesPastTheCapFailWithAClearText) {
  // The defaults are a 16 MiB body cap and a 60-second limit on the whole request.
  EXPECT_EQ(http_plugin_network("").max_body, 16u * 1024 * 1024);
  EXPECT_EQ(http_plugin_network("").time_limit_s, 60) << "a server that trickles cannot hold a request for good";
  auto s = settings();
  s.max_body = 10;
  auto http = http_plugin(s);
  nlohmann::json rid;
  ASSERT_TRUE(send(*http, config("GET", server_.url("/ten")), &rid).resolved);
  // The 10-byte body at a cap of 10 passes, so the cap is inclusive.
  EXPECT_EQ(read_body(*http, rid).value, "0123456789") << "a body of exactly the cap is whole";

  s.max_body = 9;
  http = http_plugin(s);
  // The head still resolves with 200. The size failure shows only when the body is read, whether
  // the body's length is given in advance or the body grows past the cap as it arrives.
  for (const char* path : {"/ten", "/ten-unsized"}) {  // refused by its length, or as it arrives
    auto head = send(*http, config("GET", server_.url(path)), &rid);
    ASSERT_TRUE(head.resolved) << path << " " << head.text;
    EXPECT_EQ(head.value["status"], 200);
    auto body = read_body(*http, rid);
    EXPECT_TRUE(body.rejected_with("the response body from " + server_.url(path) + " exceeds the limit of 9 bytes"))
        << path << " " << body.text;
  }
}

TEST_F(HttpPluginTest, ConnectionsThatFailRejectTheStepTheyFailIn) {
  auto s = settings();
  // A 1-second stall timeout makes /stalled break off quickly instead of waiting for the 60-second
  // limit.
  s.stall_timeout_s = 1;
  auto http = http_plugin(s);
  nlohmann::json rid;
  auto dropped = send(*http, config("GET", server_.url("/dropped")));
  // /dropped fails at the send step; the text ends with ": " followed by the cause.
  EXPECT_TRUE(dropped.rejected_with("could not send the request to " + server_.url("/dropped") + ": ")) << dropped.text;

  for (const char* path : {"/cut", "/stalled"}) {
    // For /cut and /stalled the head arrives, and the failure shows only when the body is read.
    auto head = send(*http, config("GET", server_.url(path)), &rid);
    ASSERT_TRUE(head.resolved) << path << " " << head.text;
    auto body = read_body(*http, rid);
    EXPECT_TRUE(body.rejected_with("the response body from " + server_.url(path) + " broke off: "))
        << path << " " << body.text;
  }

  // The system's trust store does not know the test authority: TLS is verified.
  auto untrusted_settings = settings();
  // With the CA file cleared, only the system trust store is used, and it cannot verify the test
  // server.
  untrusted_settings.ca_file.clear();
  auto untrusted = http_plugin(untrusted_settings);
  auto refused = send(*untrusted, config("GET", server_.url("/ten")));
  EXPECT_TRUE(refused.rejected_with("could not send the request")) << refused.text;
  EXPECT_NE(refused.text.find("certificate"), std::string::npos) << refused.text;
}

TEST_F(HttpPluginTest, CancelAnswersTheWaitingCallsAndForgetsTheRequest) {
  auto http = http_plugin(settings());
  nlohmann::json rid;
  ASSERT_TRUE(send(*http, config("GET", server_.url("/stalled")), &rid).resolved);
  auto reader = std::make_shared<test::RecordingResponder>();
  // The read is started through handle with its own responder, so it is still waiting on the
  // stalled body when the cancel arrives; wait() then returns the answer the cancel produced.
  Invocation read("http|fetch_read_body", {{"rid", rid}}, reader, {"main", "main", true, {}});
  ASSERT_TRUE(http->handle("fetch_read_body", read, scope()));
  EXPECT_TRUE(call_plugin(*http, "fetch_cancel", {{"rid", rid}}, scope()).resolved);
  auto answer = reader->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->text, "the request was cancelled");
  EXPECT_TRUE(read_body(*http, rid).rejected_with("no request with id"));
  // A second cancel of an id that is already gone still resolves.
  EXPECT_TRUE(call_plugin(*http, "fetch_cancel", {{"rid", rid}}, scope()).resolved) << "cancelling twice is harmless";
}

// Framing, hop-by-hop and Host headers are libcurl's to write: a page's "Content-Length: 0" next to a body
// would have the server read that body as a second request.
TEST_F(HttpPluginTest, HeadersOfTheClientItselfAreRefusedInAnyCase) {
  auto http = http_plugin(settings());
  const std::string smuggled = "GET /webApi/GetNews/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const char* name : {"Content-Length", "content-length", "Transfer-Encoding", "HOST", "Connection", "keep-alive",
                           "Proxy-Connection", "TE", "te", "Trailer", "Upgrade"}) {
    auto answer =
        call_plugin(*http, "fetch",
                    config("POST", server_.url("/qz/LauncherLoginAction"), pairs({{name, "0"}}), smuggled), scope());
    EXPECT_TRUE(answer.rejected_with("invalid args `clientConfig.headers` for command `http|fetch`: the header " +
                                     std::string(name) + " is the HTTP client's own"))
        << name << " -> " << answer.text;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpPluginTest, AnswersThePageDoesNotReadAreDroppedInTime) {
  // Two requests on each plugin: one the page never sends, one whose body it never reads.
  auto leave_unread = [&](Plugin& http) {
    auto unsent = call_plugin(http, "fetch", config("GET", server_.url("/ten")), scope());
    nlohmann::json unread;
    EXPECT_TRUE(send(http, config("GET", server_.url("/ten")), &unread).resolved);
    return std::pair{unsent.value, unread};
  };
  // The first plugin drops requests nobody touches after 300 ms; the second uses the default. The
  // 3-second sleep is far past 300 ms.
  auto dropping = http_plugin(settings(), {.keep_unread = std::chrono::milliseconds(300)});
  auto keeping = http_plugin(settings());
  const auto [dropped_unsent, dropped_unread] = leave_unread(*dropping);
  const auto [kept_unsent, kept_unread] = leave_unread(*keeping);
  std::this_thread::sleep_for(std::chrono::seconds(3));

  auto unsent = call_plugin(*dropping, "fetch_send", {{"rid", dropped_unsent}}, scope("http|fetch_send"));
  EXPECT_TRUE(unsent.rejected_with("no request with id " + dropped_unsent.dump())) << unsent.text;
  auto unread = read_body(*dropping, dropped_unread);
  EXPECT_TRUE(unread.rejected_with("no request with id " + dropped_unread.dump())) << unread.text;

  // The default plugin still holds both requests after 3 seconds, so its default keep time is
  // longer than that.
  EXPECT_TRUE(call_plugin(*keeping, "fetch_send", {{"rid", kept_unsent}}, scope("http|fetch_send")).resolved);
  EXPECT_EQ(read_body(*keeping, kept_unsent).value, "0123456789");
  EXPECT_EQ(read_body(*keeping, kept_unread).value, "0123456789");
}

TEST_F(HttpPluginTest, RequestsPastTheCapAreRefusedUntilOneEnds) {
  auto http = http_plugin(settings());
  std::vector<nlohmann::json> rids;
  // Fills the cap with requests to /silent, which never answers, so none of them finishes by
  // itself.
  for (std::size_t i = 0; i < kMaxPageRequests; ++i) {
    auto fetched = call_plugin(*http, "fetch", config("GET", server_.url("/silent")), scope());
    ASSERT_TRUE(fetched.resolved) << i << " " << fetched.text;
    rids.push_back(fetched.value);
  }
  auto refused = call_plugin(*http, "fetch", config("GET", server_.url("/ten")), scope());
  // The text names 16, so this expects kMaxPageRequests to be 16.
  EXPECT_TRUE(refused.rejected_with("too many requests in flight: the page may have 16 at once")) << refused.text;

  // A cancelled request is in flight until its transfer has stopped; then there is room again.
  EXPECT_TRUE(call_plugin(*http, "fetch_cancel", {{"rid", rids.back()}}, scope()).resolved);
  // The cancelled id is removed so the cleanup below does not cancel it again.
  rids.pop_back();
  PluginAnswer admitted;
  // Retries every 50 ms for up to 10 s, because the slot is freed only after the cancelled
  // transfer has actually stopped.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !admitted.resolved && std::chrono::steady_clock::now() < until;) {
    admitted = call_plugin(*http, "fetch", config("GET", server_.url("/ten")), scope());
    if (!admitted.resolved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(admitted.resolved) << admitted.text;
  EXPECT_EQ(read_body(*http, admitted.value).value, "0123456789");
  // Cancels the remaining hanging requests so their transfers stop when the test ends.
  for (const auto& rid : rids) EXPECT_TRUE(call_plugin(*http, "fetch_cancel", {{"rid", rid}}, scope()).resolved);
}

// Requests to a server that never answers hold their own pool's threads, not the shared blocking pool's.
TEST_F(HttpPluginTest, HangingRequestsLeaveTheSharedBlockingPoolFree) {
  auto http = http_plugin(settings());
  auto& shared = shared_runtime().blocking();
  // Every shared thread but as many as the page may have requests is busy with a job that waits.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto busy = std::make_shared<std::atomic<std::size_t>>(0);
  // Leaves exactly kMaxPageRequests shared threads idle. If the hanging requests ran on the shared
  // pool they would take all of them, and the job posted below could not run.
  const std::size_t others = Runtime::kBlockingThreads - kMaxPageRequests;
  for (std::size_t i = 0; i < others; ++i) {
    asio::post(shared, [busy, released] {
      // Each blocker marks itself as running and then waits until the test releases it.
      ++*busy;
      released.wait();
    });
  }
  std::vector<nlohmann::json> rids;
  for (std::size_t i = 0; i < kMaxPageRequests; ++i) {
    auto fetched = call_plugin(*http, "fetch", config("GET", server_.url("/silent")), scope());
    EXPECT_TRUE(fetched.resolved) << fetched.text;
    rids.push_back(fetched.value);
  }
  // Waits up to 20 s until every blocker is running and every request has reached the server, so
  // the check below runs while all of them hang.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       (*busy < others || server_.requests().size() < kMaxPageRequests) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(*busy, others);
  EXPECT_EQ(server_.requests().size(), kMaxPageRequests) << "every request reached the server and hangs there";

  auto ran = std::make_shared<std::promise<void>>();
  asio::post(shared, [ran] { ran->set_value(); });
  // If the page's requests were holding shared threads, this job would find no free thread and the
  // wait would time out.
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a job on the shared pool waited for the page's requests";

  // The blockers are released before the cancels so the shared threads are free again once the
  // test ends.
  release.set_value();
  for (const auto& rid : rids) EXPECT_TRUE(call_plugin(*http, "fetch_cancel", {{"rid", rid}}, scope()).resolved);
}

}  // namespace
}  // namespace launcher::framework
