#include "launcher/update/api/update_request.hpp"

#include <optional>

#include "launcher/update/api/body_text.hpp"
#include "net/transfer.hpp"

namespace launcher::update {

namespace {

// The answer in memory, with the head kept for the status test even when the body then breaks off.
class Answer final : public net::StringSink {
 public:
  const std::optional<net::Head>& head() const { return head_; }

 protected:
  Status open(const net::Head& head) override {
    head_ = head;
    return {};
  }

 private:
  std::optional<net::Head> head_;
};

}  // namespace

Result<ApiResponse> post_update_request(const UpdateConfig& config, bool isInstall, const std::string& version,
                                        bool isChecking) {
  // A transfer of its own for this one request: nothing is shared with other transfers but the DNS cache.
  auto url = net::Url::parse(config.api_base_url + "game/GetUpdateV2", net::Url::Spaces::encoded);
  if (!url) return Fail("Ошибка сети: " + url.error());
  const net::Request request{.method = "POST",
                             .url = std::move(url.value()),
                             .headers = {{"Content-Type", "application/json"}},
                             .body = write_update_request(isInstall, version, isChecking)};
  Answer answer;
  const auto sent = net::perform(config.http, request, answer);
  const std::optional<net::Head>& head = answer.head();
  if (!head) return Fail("Ошибка сети: " + sent.error().text);

  if (head->status < 200 || head->status > 299) {
    const std::string text =
        sent ? decode_body_text(answer.body(), head->content_type) : std::string("Не удалось прочитать тело ответа");
    return Fail("Сервер вернул ошибку: " + std::to_string(head->status) + " " + reason_phrase(head->status) +
                ". Тело ответа: " + text);
  }
  if (!sent) return Fail("Не удалось прочитать ответ сервера: " + sent.error().text);
  auto read = read_api_response(answer.body());
  if (!read) return Fail("Не удалось прочитать ответ сервера: " + read.error());
  return std::move(read.value());
}

}  // namespace launcher::update
