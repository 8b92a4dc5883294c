#pragma once
// The system's folder picker.
#include <functional>
#include <optional>
#include <string>

namespace launcher::framework::platform {

class NativeWindow;

struct FolderPickerOptions {
  std::string title;
  std::optional<std::string> start_folder;  // where the picker opens; the system's choice when absent
};

// Shows the picker for one folder, modal to `parent` (none: not modal), without blocking: `done` runs once
// on the main thread with the chosen folder, or with nothing when the picker was cancelled or closed.
// Main thread only.
void pick_folder(NativeWindow* parent, const FolderPickerOptions& options,
                 std::function<void(std::optional<std::string>)> done);

}  // namespace launcher::framework::platform
