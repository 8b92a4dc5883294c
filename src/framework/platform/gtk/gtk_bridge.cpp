// The page's end of the command bridge: page → native through the script message handler "ipc" (answered
// through its reply), native → page by the window's script evaluation.
#include "framework/platform/gtk/gtk_bridge.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "framework/platform/app_platform.hpp"

namespace launcher::framework::platform {

namespace {

constexpr const char* kMessageHandler = "ipc";

// Runs in the page's top frame before any of its own scripts. It tells the page the native path separator
// and is the drag region: a left-button press whose target itself carries `data-drag-region` moves the
// window (a double press toggles maximisation) and never reaches the page's own listeners.
std::string document_start_script() {
  const std::string separator = nlohmann::json(path_separator()).dump();
  return "(() => {\n"
         "  window.__LAUNCHER_OS__ = Object.freeze({ pathSep: " +
         separator +
         " });\n"
         "  const call = (cmd) => {\n"
         "    const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;\n"
         "    if (ipc) ipc.postMessage(JSON.stringify({ cmd, args: {} })).catch(() => {});\n"
         "  };\n"
         "  window.addEventListener('mousedown', (event) => {\n"
         "    const target = event.target;\n"
         "    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-drag-region')) "
         "return;\n"
         "    event.preventDefault();\n"
         "    event.stopPropagation();\n"
         "    event.stopImmediatePropagation();\n"
         "    call(event.detail === 2 ? 'window|internal_toggle_maximize' : 'window|start_dragging');\n"
         "  }, true);\n"
         "})();\n";
}

// Answers a bridge call on the main thread, whichever thread finished it.
class ScriptReply final : public Responder {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(ScriptReplyPtr::ref(reply)), context_(GObjectPtr<JSCContext>::ref(context)) {}
  ~ScriptReply() override {
    // The last owner may be a worker thread: the WebKit objects are let go on the main thread.
    AppPlatform::post([reply = std::move(reply_), context = std::move(context_)] {});
  }
  void resolve(std::string json) override {
    AppPlatform::post([reply = reply_, context = context_, json = std::move(json)] {
      GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), json.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    });
  }
  void reject(std::string text) override {
    AppPlatform::post([reply = reply_, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    });
  }

 private:
  ScriptReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  try {
    auto responder = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    std::string raw;
    if (jsc_value_is_string(value)) {
      CharsPtr text(jsc_value_to_string(value));
      raw = text ? text.get() : "";
    } else {
      raw.assign(1, '\x01');  // not a string message: fails the bridge's parser
    }
    (*static_cast<const PageMessageHandler*>(data))(std::move(raw), std::move(responder));
  } catch (...) {
    // A reply that nobody holds any more answers the page by itself, without a value.
  }
  return TRUE;
}

}  // namespace

GObjectPtr<WebKitUserContentManager> bridge_content_manager(PageMessageHandler on_message_received) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
  UserScriptPtr start_script(webkit_user_script_new(document_start_script().c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), start_script.get());
  g_signal_connect_data(
      content.get(), "script-message-with-reply-received::ipc", G_CALLBACK(&on_message),
      new PageMessageHandler(std::move(on_message_received)),
      [](gpointer data, GClosure*) { delete static_cast<PageMessageHandler*>(data); }, GConnectFlags{});
  return content;
}

}  // namespace launcher::framework::platform
