#include "framework/app.hpp"
#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

namespace {

// Keeps one running copy per identifier. Its set-up is where a second copy hands over and ends.
class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }
  Status setup(App& app) override {
    return app.platform().claim_single_instance([&app, this](std::vector<std::string> args, std::string cwd) {
      if (handler_) handler_(app, std::move(args), std::move(cwd));
    });
  }

 private:
  SecondInstanceHandler handler_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace launcher::framework
