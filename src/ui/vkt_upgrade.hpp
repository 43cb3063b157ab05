#pragma once
// "💾 PX FW Upgrade": one row per application-mode device (version, id, the
// status of its local firmware against the service's, the upgrade button)
// and a progress bar per firmware write.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

#include "data_source/vkt_upgrade.hpp"
#include "ui/page_windows.hpp"

namespace tq::ui {

inline constexpr std::string_view kVktUpgradeTitle = "💾 PX FW Upgrade";
inline constexpr std::string_view kUpgradeSearchingText = "Searching ...";

// "0x" and the lower-case hexadecimal digits; a negative value as its 64-bit
// two's complement (16 digits).
std::string hex_text(std::int64_t v);
// "<v>/<hex>", as the label and the status button show numbers.
std::string dec_hex(std::int64_t v);

// The status rule: L = local version, S = server version.
struct StatusRule {
  std::string_view word;
  std::array<std::uint8_t, 3> colour;  // red, green, blue; opaque
  bool enabled = false;
};
StatusRule status_rule(std::int64_t local, std::int64_t server);

// "💻   Verion : 258/0x102   ID : 12 "
std::string device_label(std::int64_t version, std::int64_t dev_id);
// "equal :L 5/0x5 :S 5/0x5"
std::string status_button_text(std::int64_t local, std::int64_t server);
// "upgrade : dev_fm/X_12_5"
std::string upgrade_button_text(std::string_view path);
// "42%": the fraction in whole percent, rounded down.
std::string progress_text(float fraction);

// What one application-mode row shows.
struct RowView {
  std::string label;
  std::string status_text;
  StatusRule status;
  std::string upgrade_text;
};
RowView row_view(const vkt_upgrade::AppDevice& row);

class VktUpgradePage final : public Page {
 public:
  // Creates the page's device-list source (which starts its folder watcher).
  // Must be called inside the runtime.
  VktUpgradePage();
  std::string_view name() const override { return kVktUpgradeTitle; }
  void show(bool& open) override;
  // The window's body.
  void ui();

  const vkt_upgrade::UpgradeListPtr& list() const;

 private:
  // One row; true when its upgrade button removed it from `entries`.
  bool device_row(std::vector<vkt_upgrade::UpgradeEntry>& entries, std::size_t index, const RowView& view);

  std::unique_ptr<device_list::DeviceListSource<vkt_upgrade::UpgradeEntry>> source_;
  // Layout only: the room the last frame's rows took, so the window keeps
  // them whole, and where the window was; in points, so that they hold
  // across a change of scale.
  ImVec2 content_size_{0.0f, 0.0f};
  ImVec2 window_pos_{0.0f, 0.0f};
  float widest_row_ = 0.0f;
};

}  // namespace tq::ui
