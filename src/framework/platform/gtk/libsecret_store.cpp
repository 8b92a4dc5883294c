// The Secret Service through libsecret's asynchronous calls: one item per account in the default
// collection, found by the schema's attribute "email".
#include <libsecret/secret.h>

#include <memory>

#include "framework/platform/gtk/gobject_ptr.hpp"
#include "framework/platform/secret_store.hpp"

namespace launcher::framework::platform {

namespace {

constexpr const char* kAccountAttribute = "email";

// A password as libsecret hands it out; freeing it wipes it.
using PasswordPtr = BoxedPtr<gchar, secret_password_free>;

std::string failure_text(const ErrorPtr& error) {
  const std::string message = error && error->message ? error->message : "unknown error";
  // No bus, or no keyring daemon on it.
  if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
    return "the Secret Service cannot be reached: " + message;
  }
  return "the Secret Service failed: " + message;
}

template <class Done>
struct Pending {
  Done done;
};

// Runs `finish` on a finished call's result and hands its outcome to the caller; nothing escapes into
// libsecret's main-loop callback.
template <class Done, class Finish>
void complete(gpointer data, Finish finish) {
  std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
  try {
    pending->done(finish());
  } catch (...) {
    // The answer is lost with the failure that lost it.
  }
}

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::string schema, std::string label) : schema_name_(std::move(schema)), label_(std::move(label)) {
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {nullptr, static_cast<SecretSchemaAttributeType>(0)};
  }

  void store(const std::string& account, const std::string& password, std::function<void(Status)> done) override {
    using Done = std::function<void(Status)>;
    const std::string label = label_ + ": " + account;
    secret_password_store(
        &schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          complete<Done>(data, [result]() -> Status {
            ErrorPtr error;
            if (!secret_password_store_finish(result, error.out())) return Fail(failure_text(error));
            return {};
          });
        },
        new Pending<Done>{std::move(done)}, kAccountAttribute, account.c_str(), nullptr);
  }

  void lookup(const std::string& account, std::function<void(Result<std::optional<std::string>>)> done) override {
    using Done = std::function<void(Result<std::optional<std::string>>)>;
    secret_password_lookup(
        &schema_, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          complete<Done>(data, [result]() -> Result<std::optional<std::string>> {
            ErrorPtr error;
            PasswordPtr password(secret_password_lookup_finish(result, error.out()));
            if (error) return Fail(failure_text(error));
            if (!password) return std::optional<std::string>();
            return std::optional<std::string>(password.get());
          });
        },
        new Pending<Done>{std::move(done)}, kAccountAttribute, account.c_str(), nullptr);
  }

  void remove(const std::string& account, std::function<void(Status)> done) override {
    using Done = std::function<void(Status)>;
    secret_password_clear(
        &schema_, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          complete<Done>(data, [result]() -> Status {
            ErrorPtr error;
            // FALSE without an error: there was nothing to remove.
            if (!secret_password_clear_finish(result, error.out()) && error) return Fail(failure_text(error));
            return {};
          });
        },
        new Pending<Done>{std::move(done)}, kAccountAttribute, account.c_str(), nullptr);
  }

 private:
  const std::string schema_name_;
  const std::string label_;
  SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_store(std::string schema, std::string label) {
  return std::make_unique<LibsecretStore>(std::move(schema), std::move(label));
}

}  // namespace launcher::framework::platform
