/*
 * Posts one JSON update request to the game server's "game/GetUpdateV2" endpoint through
 * run_transfer, keeping the response head and gathering the body. It then turns the outcome into a
 * single error text or a parsed ApiResponse, checking in order: whether any head arrived, then the
 * status, then whether the body arrived whole.
 */
#include "launcher/update/net/update_request.hpp"

#include <optional>

#include "launcher/update/net/body_text.hpp"
#include "launcher/update/net/curl_transfer.hpp"

namespace launcher::update {

Result<ApiResponse> post_update_request(const UpdateConfig& config, bool isInstall, const std::string& version,
                                        bool isChecking) {
  // A client of its own for this one request: nothing is shared with other transfers.
  std::optional<ResponseHead> head;
  std::string body;
  TransferRequest request;
  request.url = config.api_base_url + "game/GetUpdateV2";
  request.post_body = write_update_request(isInstall, version, isChecking);
  request.content_type = "application/json";
  const auto sent = run_transfer(
      config.http, request,
      [&head](const ResponseHead& h) {
        head = h;
        return Status();
      },
      [&body](std::string_view chunk) {
        body.append(chunk);
        return Status();
      });
  // Without a head, no response was received, so the transfer's own error text is all there is to
  // report.
  if (!head) return Fail("Ошибка сети: " + sent.error().text);

  // A status outside 2xx is reported before the transfer's outcome; the body is quoted only if it
  // arrived whole, e.g. a 503 whose body read broke off shows the fixed text instead.
  if (head->status < 200 || head->status > 299) {
    const std::string text =
        sent ? decode_body_text(body, head->content_type) : std::string("Не удалось прочитать тело ответа");
    return Fail("Сервер вернул ошибку: " + std::to_string(head->status) + " " + reason_phrase(head->status) +
                ". Тело ответа: " + text);
  }
  // A 2xx whose body broke off fails here rather than parsing a truncated body.
  if (!sent) return Fail("Не удалось прочитать ответ сервера: " + sent.error().text);
  auto answer = read_api_response(body);
  if (!answer) return Fail("Не удалось прочитать ответ сервера: " + answer.error());
  return std::move(answer.value());
}

}  // namespace launcher::update
