// The credentials plugin: the passwords of the page's saved accounts, one per e-mail address, in the
// user's protected storage ("credentials|set", "credentials|get", "credentials|delete"). Passwords are
// handed on and never written anywhere else, logs included.
#include "framework/app.hpp"
#include "framework/platform/secret_store.hpp"
#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

namespace {

// Fails with string_arg's own error when the argument is absent or not a string. An empty address
// or one holding an embedded NUL is refused before the store is touched.
Result<std::string> account_arg(const Invocation& call) {
  auto account = call.string_arg("account");
  if (!account) return account;
  if (account.value().empty()) return Fail(argument_error(call.command(), "account", "expected an e-mail address"));
  if (account.value().find('\0') != std::string::npos) {
    return Fail(argument_error(call.command(), "account", "the address holds a NUL character"));
  }
  return account;
}

// setup must run before handle; until then secrets_ is null and every known command is rejected.
class CredentialsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "credentials"; }
  std::string_view command_group() const override { return "credentials"; }

  Status setup(App& app) override {
    const auto& config = app.context().config;
    // The store is named from the config's identifier with ".Account" appended, together with the
    // product name.
    secrets_ = platform::make_secret_store(config.identifier + ".Account", config.product_name);
    return {};
  }

  // Returns false only for commands other than set, get and delete. The account is checked before
  // the store, so a bad account reports its argument error even when setup never ran.
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command != "set" && command != "get" && command != "delete") return false;
    auto account = account_arg(call);
    if (!account) return call.reject(account.error()), true;
    if (!secrets_) return call.reject("the credentials plugin is not set up"), true;
    // From here on the call lives in a shared pointer owned by the store's callback, which may run
    // after handle returns; `call` must not be used again.
    auto pending = std::make_shared<Invocation>(std::move(call));
    if (command == "set") {
      auto password = pending->string_arg("password");
      if (!password) return pending->reject(password.error()), true;
      if (password.value().find('\0') != std::string::npos) {
        return pending->reject(argument_error(pending->command(), "password", "holds a NUL character")), true;
      }
      secrets_->store(account.value(), password.value(), [pending](Status stored) {
        if (!stored) return pending->reject(stored.error());
        pending->resolve(nullptr);
      });
    } else if (command == "get") {
      // A missing password is not an error: an empty optional resolves to JSON null.
      secrets_->lookup(account.value(), [pending](Result<std::optional<std::string>> found) {
        if (!found) return pending->reject(found.error());
        pending->resolve(found.value() ? nlohmann::json(*found.value()) : nlohmann::json(nullptr));
      });
    } else {
      secrets_->remove(account.value(), [pending](Status removed) {
        if (!removed) return pending->reject(removed.error());
        pending->resolve(nullptr);
      });
    }
    // True in every branch, because each one answers the call now or through its callback.
    return true;
  }

 private:
  // Null until setup.
  std::unique_ptr<platform::SecretStore> secrets_;
};

}  // namespace

std::unique_ptr<Plugin> credentials_plugin() { return std::make_unique<CredentialsPlugin>(); }

}  // namespace launcher::framework
