/*
 * Shows the native folder chooser without blocking and delivers the answer through a callback.
 * pick_folder puts the chooser and the callback in one heap object, which the "response" signal
 * carries to on_response; that handler takes it back and frees it.
 */
#include "shell/folder_picker.hpp"

#include <memory>
#include <utility>

#include "shell/glib_handles.hpp"

namespace quenvart::shell {

namespace {

// One open chooser and what waits for its answer; let go once it answers.
struct Picking {
  g_object_ptr<GtkFileChooserNative> chooser;
  std::function<void(std::optional<std::string>)> done;
};

// Owning `data` again ends the chooser's reference after `done` has run, so this must run once per
// chooser. An accepted choice without a local path reports none, just like a cancel.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Picking> picking(static_cast<Picking*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_char_ptr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) folder = std::string(path.get());
  }
  picking->done(std::move(folder));
}

}  // namespace

void pick_folder(GtkWindow* parent, const DialogOptions& o, std::function<void(std::optional<std::string>)> done) {
  auto picking = std::make_unique<Picking>();
  picking->chooser.reset(gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(), parent,
                                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel"));
  picking->done = std::move(done);
  GtkFileChooserNative* chooser = picking->chooser.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (o.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), o.default_path->c_str());
  // From here the signal's data pointer is the sole holder of `picking`, which is null afterwards;
  // hence the raw `chooser` taken earlier.
  g_signal_connect(chooser, "response", G_CALLBACK(&on_response), picking.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace quenvart::shell
