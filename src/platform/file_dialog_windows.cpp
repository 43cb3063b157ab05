// The file-open dialog on Windows: the common "Open" dialog, owned by the
// active window so that it is modal to it.
#include "platform/file_dialog.hpp"

#include <windows.h>
#include <commdlg.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/log.hpp"

namespace tq::platform {

// Falls back from the working folder to USERPROFILE, then to an empty path, which open_file_dialog
// passes as no initial folder.
std::filesystem::path dialog_start_folder() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return profile;
  return {};
}

std::optional<std::filesystem::path> open_file_dialog(const std::filesystem::path& start_folder) {
  // 32768 wide characters leave room for a long path; the buffer starts zeroed so the dialog shows
  // no preset file name.
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring folder = start_folder.wstring();
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // When no window is active this is null and the dialog has no owner.
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (GetOpenFileNameW(&ofn)) return std::filesystem::path(name.data());
  // A zero extended error means the user cancelled, so only a real failure prints a line.
  if (const DWORD err = CommDlgExtendedError(); err != 0)
    rt::err_line("Cannot open the file dialog: error " + std::to_string(err));
  return std::nullopt;  // cancelled
}

}  // namespace tq::platform
