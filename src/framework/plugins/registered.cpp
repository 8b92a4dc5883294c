// Process control is registered in its place and answers no command (the grant refuses its commands).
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

}  // namespace launcher::framework
