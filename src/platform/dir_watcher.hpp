#pragma once
// A debounced, non-recursive watcher of one folder. It delivers its messages
// into a channel that an operating-system thread reads, blocking.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/blocking_channel.hpp"

namespace tq::platform {

// One delivered message: the folder changed (a debounced burst of changes),
// or the watcher reports a fault of its own.
struct DirEvent {
  enum class Kind { Changed, Error };
  Kind kind = Kind::Changed;
  std::string detail;  // Error: what went wrong
};

using DirEventChannel = rt::BlockingChannel<DirEvent>;

// Watches one folder (not its sub-folders). A burst of changes becomes one
// Changed message once the folder has been quiet for `debounce`. Dropping
// the watcher stops it and drops its sender.
class DirWatcher {
 public:
  virtual ~DirWatcher() = default;

  // Throws std::system_error when the platform's watcher cannot be made or
  // the folder cannot be watched.
  static std::unique_ptr<DirWatcher> watch(const std::filesystem::path& folder, std::chrono::milliseconds debounce,
                                           DirEventChannel::Sender tx);
};

}  // namespace tq::platform
