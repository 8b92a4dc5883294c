// Plugins whose page commands come with the page that uses them: the folder dialog, the page's HTTP
// client, the key-value store, and process control (whose commands the grant refuses). Until then they
// are registered in their place and answer no command.
#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

namespace {

class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<NamedPlugin>("process"); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<NamedPlugin>("dialog"); }
std::unique_ptr<Plugin> http_plugin() { return std::make_unique<NamedPlugin>("http"); }
std::unique_ptr<Plugin> store_plugin() { return std::make_unique<NamedPlugin>("store"); }

}  // namespace launcher::framework
