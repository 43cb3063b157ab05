#pragma once
// Firmware files between the HTTP service and the working folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tq::api {

// "X_<devId>_<version>", both in signed decimal.
std::string firmware_file_name(std::int64_t dev_id, std::int64_t version);

// True for a name that stays inside its folder: one non-empty component,
// no separators, not "." or "..".
bool is_plain_file_name(std::string_view name);

// Content type of an upload's file part, guessed from the extension;
// "application/octet-stream" when there is none or it is not known.
std::string guess_content_type(std::string_view file_name);

// Removes the temporary files that downloads left in `folder` (a crash, a
// power loss) once they are older than `age`. Errors are ignored.
void remove_stale_part_files(const std::filesystem::path& folder, std::chrono::seconds age);

// POSTs {"deviceId"} to "/downloadDevUpgradeFile" (no Cookie) and stores the
// body as <folder>/X_<devId>_<version>. Status must be exactly 200 before the
// folder or a file is touched. The body streams into a temporary file in the
// folder (a name the folder reader skips) that takes the final name only
// once the whole body has arrived and is flushed to disk (the folder too,
// after the rename); on failure it is removed, and the call throws.
// Temporary files older than a day, left by a download that never ended,
// are removed when the next download opens the folder. Concurrent downloads of one file do not mix: the last one to
// finish wins.
rt::Task<void> download_dev_upgrade_file(std::int64_t dev_id, std::int64_t version,
                                         std::filesystem::path folder = "dev_fm");

// Blocking (run it on the blocking pool): POSTs the multipart form
// "devIdStr", "version", "upload_firmware" (the file, streamed from disk) to
// "/admin_upload_firmware" with the Cookie when set, reads the answer as a
// TQResponse without payload whatever its status and prints
// "___ rrreeesss :: " and the answer. Never changes COOKIE. Throws when the
// file cannot be opened (nothing is sent), on a transport failure, on the
// time-out (connect to end of answer) and on an unreadable answer.
void admin_upload_firmware(const std::string& path, std::int64_t dev_id, const std::string& version,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tq::api
