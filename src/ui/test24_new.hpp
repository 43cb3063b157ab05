#pragma once
// "🎬 24 test mode": the devices that accepted the receiver-test command. Its
// source is paused while the window is closed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data_source/device_list.hpp"
#include "data_source/rec24test_mode.hpp"
#include "ui/page_windows.hpp"

namespace tq::ui {

inline constexpr std::string_view kTest24NewTitle = "🎬 24 test mode";
inline constexpr std::string_view kSearchingText = "Searching ...";

// "vid : 1a2b   pid: ff": lower-case hexadecimal, no prefix, no leading zeros.
std::string device_label(std::uint16_t vid, std::uint16_t pid);

// The body's lines: one label per entry (each followed by a separator), or
// only "Searching ..." (no separator) for an empty list.
struct Test24NewView {
  std::vector<std::string> labels;
  bool searching = false;
};
Test24NewView test24_new_view(const std::vector<TQDeviceInfo>& entries);

class Test24NewPage final : public Page {
 public:
  // Starts the page's device-list source (inside the runtime).
  Test24NewPage();
  std::string_view name() const override { return kTest24NewTitle; }
  // Pauses the source while `open` is false, then draws the window.
  void show(bool& open) override;
  void ui();
  device_list::DeviceListSource<TQDeviceInfo>& source() { return *source_; }

 private:
  std::unique_ptr<device_list::DeviceListSource<TQDeviceInfo>> source_;
};

}  // namespace tq::ui
