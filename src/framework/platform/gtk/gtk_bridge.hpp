#pragma once
// The page's end of the command bridge in the web view: the script that runs before the page's own, and
// the script message handler whose messages reach the framework with a responder that answers them.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/core/invocation.hpp"
#include "framework/platform/gtk/gobject_ptr.hpp"

namespace launcher::framework::platform {

// One message that the page posted, as text (a message that is not a text reads as one that the bridge's
// parser refuses), and the responder that answers it on the main thread from any thread. Called on the
// main thread; the handler lets nothing escape.
using PageMessageHandler = std::function<void(std::string raw, std::shared_ptr<Responder> responder)>;

// A content manager with the start script and the message handler, which hands every message to
// `on_message`.
GObjectPtr<WebKitUserContentManager> bridge_content_manager(PageMessageHandler on_message);

}  // namespace launcher::framework::platform
