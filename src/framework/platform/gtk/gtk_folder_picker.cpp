// GTK: the folder picker through GtkFileChooserNative (the desktop portal's picker where there is one,
// GTK's own dialog otherwise).
#include <gtk/gtk.h>

#include <memory>

#include "framework/platform/folder_picker.hpp"
#include "framework/platform/gtk/gobject_ptr.hpp"
#include "framework/platform/native_window.hpp"

namespace launcher::framework::platform {

namespace {

// Owns both the chooser and the completion for one pick. pick_folder allocates it and hands it to
// the "response" signal as user data, and on_response takes it back, so the chooser lives exactly
// as long as the pick.
struct Picking {
  GObjectPtr<GtkFileChooserNative> chooser;
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership that pick_folder released to the signal, so the Picking and the
  // chooser it holds end with this call.
  std::unique_ptr<Picking> picking(static_cast<Picking*>(data));
  // Detaches this handler before the data is freed, so a later response on the same dialog cannot
  // reach the freed Picking.
  g_signal_handlers_disconnect_by_data(dialog, data);
  std::optional<std::string> folder;
  // Cancel, closing the dialog and any other response leave `folder` empty, and an accepted dialog
  // without a local filename does too.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (CharsPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) folder = name.get();
  }
  // The dialog is destroyed before `done` runs, so the callback can start another pick without
  // this one still open.
  gtk_native_dialog_destroy(dialog);
  try {
    picking->done(std::move(folder));
  } catch (...) {
    // A GTK signal handler lets nothing out; the answer is lost with the failure that lost it.
  }
}

}  // namespace

void pick_folder(NativeWindow* parent, const FolderPickerOptions& options,
                 std::function<void(std::optional<std::string>)> done) {
  GtkWindow* parent_window = parent ? GTK_WINDOW(parent->toolkit_window()) : nullptr;
  auto picking = std::make_unique<Picking>();
  picking->done = std::move(done);
  picking->chooser = GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
      options.title.c_str(), parent_window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(picking->chooser.get());
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.start_folder && !options.start_folder->empty()) {
    gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
  }
  // Modal only when there is a parent to be modal to.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(picking->chooser.get()), parent_window != nullptr);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(picking->chooser.get());
  // `release` passes ownership to the signal; on_response reclaims it.
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), picking.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace launcher::framework::platform
