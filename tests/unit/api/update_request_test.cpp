/*
 * Exercises post_update_request end to end against a local GameServer fixture, which records each
 * request and answers a route as the test's JSON configures it. The tests fix the request itself
 * (method, path, header and exact body) and how a success answer is read. They also fix three
 * error texts: an unreadable success body, an error status with its phrase and decoded body, and a
 * network failure. Network failures cover an unreachable or unparsable address, a refused
 * certificate and a stalled answer. Error texts are matched whole where they are fixed, and by
 * prefix where the tail comes from the network layer.
 */
#include "launcher/update/api/update_request.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "server/server_fixture.hpp"
#include "server/update_config_fixture.hpp"

namespace launcher::update {
namespace {

using nlohmann::json;
using testing::engine_config;
using testing::engine_http;
using testing::GameServer;

// Builds a fixture route that answers with this status, Content-Type and body. The faults list is
// handed to the fixture unchanged and is empty by default.
json answer_route(int status, std::string body, std::string content_type, std::vector<std::string> faults = {}) {
  return {{"status", status},
          {"headers", {{"Content-Type", content_type}}},
          {"body", std::move(body)},
          {"faults", std::move(faults)}};
}

// A loopback port on which nothing listens.
std::string closed_port_base() {
  // Binding with port zero lets the system pick a free loopback port, and getsockname reads which
  // one. Closing the socket then leaves nothing listening there when the request is made.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

TEST(UpdateRequest, SendsCompactBodyInKeyOrderAsJsonPost) {
  GameServer server(json{{"update", {{"msg", "success"}, {"Return", true}, {"ReturnCode", 0}}}});
  const struct {
    bool is_install;
    std::string version;
    bool is_checking;
    std::string body;
  } cases[] = {
      {false, "0.0.0", false, R"({"isInstall":false,"version":"0.0.0","isChecking":false})"},
      {true, "1.2.3", true, R"({"isInstall":true,"version":"1.2.3","isChecking":true})"},
      {true, "бета \"2\"", false, R"({"isInstall":true,"version":"бета \"2\"","isChecking":false})"},
  };
  // Three posts in case order, each of which must succeed. Afterwards there must be one recorded
  // request per case, so request i belongs to case i.
  for (const auto& c : cases)
    ASSERT_TRUE(post_update_request(engine_config(server), c.is_install, c.version, c.is_checking).ok());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["method"], "POST");
    EXPECT_EQ(requests[i]["path"], "/game/GetUpdateV2");
    EXPECT_EQ(requests[i]["headers"]["Content-Type"], "application/json");
    // The body must match byte for byte: keys in the order isInstall, version, isChecking, no
    // spaces, non-ASCII text kept as UTF-8, and quotes escaped.
    EXPECT_EQ(requests[i]["body"], cases[i].body);
  }
}

TEST(UpdateRequest, ReadsTheAnswerOfASuccessStatus) {
  GameServer server(json{{"routes",
                          {{"POST /game/GetUpdateV2",
                            answer_route(201,
                                         R"({"msg":"success update","Return":true,"ReturnCode":7,"version":"2.0",)"
                                         R"("manifest_url":"m","base_url":"","Cash":[1]})",
                                         "text/plain")}}}});
  // Status 201 with a text/plain type is still read as a success answer. The extra Cash field is
  // ignored, the empty base_url stays empty and the absent url is left unset.
  const auto answer = post_update_request(engine_config(server), false, "1.0", true);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->msg, "success update");
  EXPECT_TRUE(answer->Return);
  EXPECT_EQ(answer->ReturnCode, 7);
  EXPECT_EQ(answer->version, "2.0");
  EXPECT_EQ(answer->manifest_url, "m");
  EXPECT_EQ(answer->base_url, "");
  EXPECT_FALSE(answer->url.has_value());
}

TEST(UpdateRequest, UnreadableSuccessBodyFailsWithTheReadersDescription) {
  const char* bodies[] = {"", "<html>not json</html>", R"({"msg":"success","Return":true})",
                          R"({"msg":"success","return":true,"ReturnCode":0})"};
  for (const char* body : bodies) {
    GameServer server(json{{"routes", {{"POST /game/GetUpdateV2", answer_route(200, body, "application/json")}}}});
    const auto answer = post_update_request(engine_config(server), false, "0.0.0", false);
    ASSERT_FALSE(answer.ok()) << body;
    // The expected text is built from read_api_response's own error for the same body, so the test
    // does not depend on the reader's wording. The bodies are an empty one, HTML, one with no
    // ReturnCode, and one with a lower-case return key.
    const auto reader = read_api_response(body);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(answer.error(), "Не удалось прочитать ответ сервера: " + reader.error()) << body;
  }
}

// An error status gives the code, its reason phrase and the body decoded by its charset. 599 has
// no phrase, so its text reads "599 ." with nothing in between. A body that breaks off is replaced
// by a fixed notice.
TEST(UpdateRequest, ErrorStatusGivesCodePhraseAndDecodedBody) {
  const std::string html = "<html><body><h1>Not Found</h1>\n<p>nothing here</p></body></html>";
  const struct {
    json route;
    std::string error;
  } cases[] = {
      {answer_route(404, html, "text/html"), "Сервер вернул ошибку: 404 Not Found. Тело ответа: " + html},
      {answer_route(599, "busy", "text/plain"), "Сервер вернул ошибку: 599 . Тело ответа: busy"},
      {answer_route(500, "", "text/plain"), "Сервер вернул ошибку: 500 Internal Server Error. Тело ответа: "},
      {{{"status", 503},
        {"headers", {{"Content-Type", "text/plain; charset=windows-1251"}}},
        {"body_base64", "z/Du4uXw6uA="}},  // "Проверка" in windows-1251
       "Сервер вернул ошибку: 503 Service Unavailable. Тело ответа: Проверка"},
      {answer_route(502, "0123456789", "text/plain", {"cut_after:3"}),
       "Сервер вернул ошибку: 502 Bad Gateway. Тело ответа: Не удалось прочитать тело ответа"},
  };
  for (const auto& c : cases) {
    GameServer server(json{{"routes", {{"POST /game/GetUpdateV2", c.route}}}});
    const auto answer = post_update_request(engine_config(server), false, "0.0.0", false);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(UpdateRequest, SuccessBodyThatBreaksOffIsUnreadable) {
  GameServer server(
      json{{"routes",
            {{"POST /game/GetUpdateV2", answer_route(200, R"({"msg":"success","Return":true,"ReturnCode":0})",
                                                     "application/json", {"cut_after:10"})}}}});
  // Only the prefix and a non-empty tail are checked, because the reader's message after the cut
  // is not fixed here.
  const auto answer = post_update_request(engine_config(server), false, "0.0.0", false);
  ASSERT_FALSE(answer.ok());
  const std::string prefix = "Не удалось прочитать ответ сервера: ";
  EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
  EXPECT_GT(answer.error().size(), prefix.size());
}

TEST(UpdateRequest, NoAnswerIsANetworkError) {
  GameServer server(json{{"routes", {{"POST /game/GetUpdateV2", {{"faults", {"drop"}}}}}}});
  const std::string prefix = "Ошибка сети: ";
  // A closed port, a route that drops the connection, and a string that is not a URL must all fail
  // with the network prefix followed by some detail.
  const std::string bases[] = {closed_port_base(), server.url("/"), "not a url/"};
  for (const auto& base : bases) {
    const auto answer =
        post_update_request(UpdateConfig{.api_base_url = base, .http = engine_http()}, false, "0.0.0", false);
    ASSERT_FALSE(answer.ok()) << base;
    EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
    EXPECT_GT(answer.error().size(), prefix.size()) << base;
  }
}

TEST(UpdateRequest, UntrustedCertificateIsANetworkError) {
  GameServer server(json{{"update", {{"msg", "success"}, {"Return", true}, {"ReturnCode", 0}}}});
  UpdateConfig config = engine_config(server);
  // With only the system authorities, the fixture's certificate is refused, so the call fails
  // before the server records any request.
  config.http.ca_file = "/etc/ssl/certs/ca-certificates.crt";  // the system's authorities only
  const auto answer = post_update_request(config, false, "0.0.0", false);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("Ошибка сети: ")) << answer.error();
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdateRequest, ServerThatStopsAnsweringTimesOut) {
  GameServer server(
      json{{"routes", {{"POST /game/GetUpdateV2", answer_route(200, "{}", "application/json", {"delay:20000"})}}}});
  UpdateConfig config = engine_config(server);
  // With a one-second stall limit, the call must fail with the network prefix within 10 seconds
  // instead of waiting out the route's delay.
  config.http.stall_timeout_s = 1;
  const auto start = std::chrono::steady_clock::now();
  const auto answer = post_update_request(config, false, "0.0.0", false);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("Ошибка сети: ")) << answer.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace launcher::update
