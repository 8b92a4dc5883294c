#pragma once
// The framework plugins the launcher registers, in the order it registers them.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/plugin.hpp"
#include "net/settings.hpp"

namespace launcher::framework {

using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance);
std::unique_ptr<Plugin> os_plugin();
std::unique_ptr<Plugin> process_plugin();
// `network`: how the self-updater's transfers run; updater_network() makes it from the program's trust.
std::unique_ptr<Plugin> updater_plugin(net::Settings network);
std::unique_ptr<Plugin> shell_plugin();
std::unique_ptr<Plugin> dialog_plugin();
// How long the page's HTTP client keeps an answer that the page has not read, from the end of its transfer.
struct HttpPluginOptions {
  std::chrono::milliseconds keep_unread = std::chrono::seconds(60);
};
// `network`: how the page's requests run; http_plugin_network() makes it from the program's trust.
std::unique_ptr<Plugin> http_plugin(net::Settings network, HttpPluginOptions options = {});
std::unique_ptr<Plugin> store_plugin();
// Ours: the saved accounts' passwords in the user's protected storage.
std::unique_ptr<Plugin> credentials_plugin();

// The plugins' transfer settings, given the certificate authority file that the program trusts in place of
// the system's store (empty: the system's), with each plugin's own protocols and caps and the default
// time-outs. The self-updater: HTTPS only (the feed and the package add their own limits). The page's HTTP
// client: HTTP and HTTPS, bodies up to 16 MiB, 60 s for the whole of a request.
net::Settings updater_network(std::string ca_file);
net::Settings http_plugin_network(std::string ca_file);

}  // namespace launcher::framework
