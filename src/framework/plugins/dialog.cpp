// The dialog plugin: the folder picker ("dialog|open"). Folders only, one choice; a cancelled picker
// answers null.
#include <cstdlib>
#include <optional>

#include "framework/app.hpp"
#include "framework/platform/folder_picker.hpp"
#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

namespace {

// Wraps the picker's options; the picker field is the only one.
struct OpenRequest {
  platform::FolderPickerOptions picker;
};

// Reads {options: {title: text, defaultPath: text|null, directory: true, multiple: false}}; an absent title
// is empty and an absent defaultPath or multiple takes its default.
Result<OpenRequest> read_open_request(const Invocation& call) {
  // A missing or unreadable options argument keeps json_arg's own error.
  auto options = call.json_arg("options");
  if (!options) return Fail(options.error());
  const nlohmann::json& o = *options.value();
  // The key is a dotted path such as "options.title", so the error names the exact field.
  auto bad = [&](std::string_view key, const char* reason) {
    return Fail(argument_error(call.command(), key, reason));
  };
  if (!o.is_object()) return bad("options", "invalid type, expected an object");
  OpenRequest request;
  if (auto title = o.find("title"); title != o.end()) {
    if (!title->is_string()) return bad("options.title", "invalid type, expected a string");
    request.picker.title = title->get<std::string>();
  }
  // A null defaultPath is treated like an absent one, leaving the start folder at its default.
  if (auto path = o.find("defaultPath"); path != o.end() && !path->is_null()) {
    if (!path->is_string()) return bad("options.defaultPath", "invalid type, expected a string or null");
    request.picker.start_folder = path->get<std::string>();
  }
  auto directory = o.find("directory");
  // directory is required and must be true: an absent, non-boolean or false value is refused.
  if (directory == o.end() || !directory->is_boolean()) return bad("options.directory", "expected a boolean");
  if (!directory->get<bool>()) return bad("options.directory", "only a folder can be picked");
  // multiple may be absent or false; true is refused, since the picker returns one folder.
  if (auto multiple = o.find("multiple"); multiple != o.end()) {
    if (!multiple->is_boolean()) return bad("options.multiple", "invalid type, expected a boolean");
    if (multiple->get<bool>()) return bad("options.multiple", "only one folder can be picked");
  }
  return request;
}

// Keeps the App from setup so that the picker can be parented to its window.
class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string_view command_group() const override { return "dialog"; }
  Status setup(App& app) override {
    app_ = &app;
    return {};
  }
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command != "open") return false;
    auto request = read_open_request(call);
    // A bad request is rejected at once, but handle still returns true because the command is this
    // plugin's.
    if (!request) return call.reject(request.error()), true;
#if LAUNCHER_TEST_HOOKS
    // Demo and test builds: the picker answers this folder without showing itself.
    if (const char* folder = std::getenv("LAUNCHER_TEST_PICK_FOLDER"); folder && *folder) {
      return call.resolve(std::string(folder)), true;
    }
#endif
    // The call moves into a shared pointer held by the picker's callback; `call` must not be used
    // after this line.
    auto pending = std::make_shared<Invocation>(std::move(call));
    // If setup never ran, app_ is null and the picker gets no parent window.
    platform::pick_folder(app_ ? app_->window() : nullptr, request->picker,
                          [pending](std::optional<std::string> folder) {
                            // The callback only resolves: a cancelled picker gives an empty
                            // optional, which becomes JSON null, never a rejection.
                            pending->resolve(folder ? nlohmann::json(*folder) : nlohmann::json(nullptr));
                          });
    return true;
  }

 private:
  // Not owned; null until setup.
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace launcher::framework
