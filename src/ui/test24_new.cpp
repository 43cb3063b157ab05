/*
 * Shows the devices in the page's list, one hexadecimal vid/pid label per device, or a searching
 * line when the list is empty; test24_new_view turns entries into lines and ui draws them.
 */
#include "ui/test24_new.hpp"

#include <cstdio>

#include <imgui.h>

#include "ui/device_page_widgets.hpp"

namespace tq::ui {

std::string device_label(std::uint16_t vid, std::uint16_t pid) {
  char buf[48];
  // %x gives lower-case hex without leading zeros; 48 bytes holds the longest label, the one for
  // vid ffff and pid ffff.
  std::snprintf(buf, sizeof buf, "vid : %x   pid: %x", static_cast<unsigned>(vid), static_cast<unsigned>(pid));
  return buf;
}

Test24NewView test24_new_view(const std::vector<TQDeviceInfo>& entries) {
  Test24NewView v;
  for (const auto& e : entries) v.labels.push_back(device_label(e.device_info.vendor_id, e.device_info.product_id));
  v.searching = entries.empty();
  return v;
}

Test24NewPage::Test24NewPage() : source_(device_list::DeviceListSource<TQDeviceInfo>::make()) {}

void Test24NewPage::show(bool& open) {
  // Every frame, also while closed: devices arriving then are not tested.
  source_->set_paused(!open);
  if (open) grow_to_content(name());
  PageWindow window(name(), open);
  if (window) ui();
}

void Test24NewPage::ui() {
  auto& list = *source_->list();
  // Held while drawing, so the entries cannot change partway through the frame.
  std::lock_guard lk(list.mutex);
  const Test24NewView view = test24_new_view(list.entries);
  for (const auto& label : view.labels) {
    ImGui::TextUnformatted(label.c_str());
    ImGui::Separator();
  }
  if (view.searching) ImGui::TextUnformatted(kSearchingText.data(), kSearchingText.data() + kSearchingText.size());
}

}  // namespace tq::ui
