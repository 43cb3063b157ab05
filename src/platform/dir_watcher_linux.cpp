// The folder watcher on inotify: one thread sleeps in poll() on the inotify
// descriptor and a stop descriptor; it wakes only for changes, and for the
// end of a debounce window while one is open.
#include "platform/dir_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace tq::platform {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatcher final : public DirWatcher {
 public:
  InotifyWatcher(const std::filesystem::path& folder, std::chrono::milliseconds debounce, DirEventChannel::Sender tx)
      : debounce_(debounce), tx_(std::move(tx)) {
    ifd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
    if (::inotify_add_watch(ifd_, folder.c_str(), kMask) < 0) {
      int e = errno;
      ::close(ifd_);
      throw std::system_error(e, std::generic_category(), "cannot watch " + folder.string());
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
      int e = errno;
      ::close(ifd_);
      throw std::system_error(e, std::generic_category(), "eventfd");
    }
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatcher() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
    ::close(ifd_);
  }

 private:
  // Reads what is queued; true when any of it was a change of the folder.
  // Sends an Error message when the folder itself stopped being watched.
  bool drain() {
    alignas(inotify_event) char buf[16 * 1024];
    bool changed = false;
    for (;;) {
      ssize_t n = ::read(ifd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) tx_.send({DirEvent::Kind::Error, std::string("inotify read: ") + std::strerror(errno)});
        return changed;
      }
      if (n == 0) return changed;
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->mask & IN_IGNORED) {
          tx_.send({DirEvent::Kind::Error, "the folder is no longer watched"});
        } else {
          changed = true;  // every other event, overflow included
        }
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void run() {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> due;  // end of the open debounce window
    for (;;) {
      int timeout = -1;
      if (due) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - clock::now()).count();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
      pollfd fds[2] = {{ifd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int r = ::poll(fds, 2, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        tx_.send({DirEvent::Kind::Error, std::string("poll: ") + std::strerror(errno)});
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents && drain()) due = clock::now() + debounce_;  // quiet period restarts
      if (due && clock::now() >= *due) {
        due.reset();
        tx_.send({DirEvent::Kind::Changed, {}});
      }
    }
  }

  std::chrono::milliseconds debounce_;
  DirEventChannel::Sender tx_;
  int ifd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DirWatcher> DirWatcher::watch(const std::filesystem::path& folder, std::chrono::milliseconds debounce,
                                              DirEventChannel::Sender tx) {
  return std::make_unique<InotifyWatcher>(folder, debounce, std::move(tx));
}

}  // namespace tq::platform
