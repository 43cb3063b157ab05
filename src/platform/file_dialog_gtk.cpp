// The file-open dialog on GTK 3: GtkFileChooserNative, which uses the
// desktop's portal where one runs and GTK's own dialog otherwise.
#include "platform/file_dialog.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "runtime/log.hpp"

namespace tq::platform {
namespace {

// GTK is set up on the first use, on the interface thread that uses it.
bool gtk_ready() {
  static const bool ok = [] {
    // GTK would switch the process to the user's locale, and with it how
    // numbers are written (the saved state's decimal point, for one).
    gtk_disable_setlocale();
    if (gtk_init_check(nullptr, nullptr)) return true;
    rt::err_line("Cannot open the file dialog: GTK cannot be initialised (no display?)");
    return false;
  }();
  return ok;
}

// Lets GTK handle what the dialog left behind (its window's unmapping), so
// it disappears before the next frame is drawn.
void drain_gtk_events() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

std::filesystem::path dialog_start_folder() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return g_get_home_dir();
}

std::optional<std::filesystem::path> open_file_dialog(const std::filesystem::path& start_folder) {
  if (!gtk_ready()) return std::nullopt;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());

  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  drain_gtk_events();
  return chosen;
}

}  // namespace tq::platform
