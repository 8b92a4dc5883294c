// Plugins registered in their place that answer no command yet: the self-updater, and process control
// (whose commands the grant refuses).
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
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<NamedPlugin>("updater"); }

}  // namespace launcher::framework
