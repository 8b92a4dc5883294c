#pragma once
// The user's protected password storage (the Secret Service on Linux): one password per account name,
// under the application's own schema. Failure texts never carry a password.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace launcher::framework::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Each operation runs without blocking and calls `done` once, on the main thread. Main thread only.
  virtual void store(const std::string& account, const std::string& password, std::function<void(Status)> done) = 0;
  // Nothing when no password is held for the account.
  virtual void lookup(const std::string& account, std::function<void(Result<std::optional<std::string>>)> done) = 0;
  // Removing a password that is not held succeeds.
  virtual void remove(const std::string& account, std::function<void(Status)> done) = 0;
};

// `schema` names the application's items (e.g. "com.example.app.Account"); `label` starts the label that
// the system's keyring manager shows for each of them.
std::unique_ptr<SecretStore> make_secret_store(std::string schema, std::string label);

}  // namespace launcher::framework::platform
