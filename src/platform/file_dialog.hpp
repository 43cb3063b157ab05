#pragma once
// The native file-open dialog. Modal: the calling (interface) thread waits
// until the user picks a file or cancels.
#include <filesystem>
#include <optional>

namespace tq::platform {

// Opens the dialog in `start_folder`, with no filter. The chosen file, or
// nothing when the dialog was cancelled or could not be shown (then one line
// on standard error says why).
std::optional<std::filesystem::path> open_file_dialog(const std::filesystem::path& start_folder);

// Where the dialog starts: the working folder, or the home folder when the
// working folder cannot be determined (removed, no permission).
std::filesystem::path dialog_start_folder();

}  // namespace tq::platform
