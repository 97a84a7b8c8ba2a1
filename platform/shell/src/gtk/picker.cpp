/*
 * Shows the native folder chooser without blocking the caller. The work is posted to the main
 * thread, where picks_ records the request until the response handler removes it, calls back and
 * releases the dialog.
 */
#include "internal.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace mirl::shell::gtk {

void GtkShell::pick_folder(FolderPickOptions options, FolderPickCallback done) {
  post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
    // Tested when the task runs, not when it is posted, so a quit in between still gives the
    // caller an answer.
    if (quitting_) {
      done(std::unexpected(Error(std::string(kChannelClosed))));
      return;
    }
    GtkWindow* parent = nullptr;
    if (auto w = find(options.parent_label); w && w->alive()) parent = GTK_WINDOW(w->widget());
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (options.start_folder) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.start_folder->c_str());
    }
    auto pick = std::make_shared<PendingPick>(PendingPick{dialog, std::move(done)});
    {
      std::scoped_lock lock(mutex_);
      picks_.push_back(pick);
    }
    struct Link {
      GtkShell* shell;
      std::shared_ptr<PendingPick> pick;
    };
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
          auto* link = static_cast<Link*>(data);
          {
            // Released before the callback runs: mutex_ is not recursive, so a callback using
            // window() or tray() would deadlock.
            std::scoped_lock lock(link->shell->mutex_);
            std::erase(link->shell->picks_, link->pick);
          }
          // Stays empty on cancel, which reaches the callback as a result without a folder, not as
          // an error.
          std::optional<std::filesystem::path> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = std::filesystem::path(path);
              g_free(path);
            }
          }
          // Emptying the shared record lets the callback run at most once.
          if (auto callback = std::exchange(link->pick->done, nullptr)) callback(FolderPickResult(chosen));
          // Drops the creation reference; the Link is deleted with the signal's closure.
          g_object_unref(d);
        }),
        new Link{this, pick}, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace mirl::shell::gtk
