#include "ui/vkt_upgrade.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include <imgui.h>

#include "api/transfers.hpp"
#include "runtime/runtime.hpp"
#include "ui/placement.hpp"
#include "ui/widgets.hpp"

namespace tq::ui {

std::string hex_text(std::int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(static_cast<std::uint64_t>(v)));
  return buf;
}

std::string dec_hex(std::int64_t v) { return std::to_string(v) + "/" + hex_text(v); }

StatusRule status_rule(std::int64_t local, std::int64_t server) {
  if (local == 0) return {"None", {255, 0, 0}, true};
  if (local == server) return {"equal", {11, 188, 22}, false};
  if (local < server) return {"smaller", {255, 255, 0}, true};
  return {"bigger", {0, 0, 255}, false};
}

std::string device_label(std::int64_t version, std::int64_t dev_id) {
  return "💻   Verion : " + dec_hex(version) + "   ID : " + std::to_string(dev_id) + " ";
}

std::string status_button_text(std::int64_t local, std::int64_t server) {
  return std::string(status_rule(local, server).word) + " :L " + dec_hex(local) + " :S " + dec_hex(server);
}

std::string upgrade_button_text(std::string_view path) { return "upgrade : " + std::string(path); }

std::string progress_text(float fraction) {
  float pct = std::floor(std::max(0.0f, fraction) * 100.0f);
  return std::to_string(static_cast<long long>(pct)) + "%";
}

RowView row_view(const vkt_upgrade::AppDevice& row) {
  return {device_label(row.version, row.dev_id), status_button_text(row.local_version, row.server_version),
          status_rule(row.local_version, row.server_version), upgrade_button_text(row.path)};
}

VktUpgradePage::VktUpgradePage() : source_(device_list::DeviceListSource<vkt_upgrade::UpgradeEntry>::make()) {}

const vkt_upgrade::UpgradeListPtr& VktUpgradePage::list() const { return source_->list(); }

void VktUpgradePage::show(bool& open) {
  // Room for a row at first; the rows come after the window first appeared.
  ImGui::SetNextWindowSize(ImVec2(pt(560.0f), pt(160.0f)), ImGuiCond_FirstUseEver);
  // The window grows with its rows (it has no scroll area), but not past the
  // free area between the side panels; rows that do not fit then wrap.
  if (content_size_.x > 0.0f) {
    const Area area = free_area();
    const float px = pt(1.0f);
    const ImVec2 content(content_size_.x * px, content_size_.y * px);
    const ImVec2 room(area.x1 - window_pos_.x * px, area.y1 - window_pos_.y * px);
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(std::max(0.0f, std::min(content.x, room.x)), std::max(0.0f, std::min(content.y, room.y))),
        ImVec2(FLT_MAX, FLT_MAX));
  }
  PageWindow window(name(), open);
  if (window) ui();
}

void VktUpgradePage::ui() {
  auto& list = *source_->list();
  // Held for the whole drawing: all rows come from one list, and a row's
  // removal happens under the same lock.
  std::lock_guard lk(list.mutex);
  auto& entries = list.entries;
  std::size_t index = 0;
  while (index < entries.size()) {
    if (auto* upgrading = std::get_if<vkt_upgrade::Upgrading>(&entries[index])) {
      const float fraction = upgrading->state->progress();
      ImGui::PushID(upgrading->state->info.device_info.path.c_str());
      ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0.0f), progress_text(fraction).c_str());
      ImGui::PopID();
      if (fraction < 1.0f) request_repaint();  // follows the write without input
      ++index;
      continue;
    }
    RowView view = row_view(std::get<vkt_upgrade::AppDevice>(entries[index]));
    // Keyed by the device, not the index: rows move up when one goes.
    ImGui::PushID(vkt_upgrade::path_of(entries[index]).c_str());
    bool removed = device_row(entries, index, view);
    ImGui::PopID();
    if (!removed) ++index;
  }
  if (index == 0) ImGui::TextUnformatted(kUpgradeSearchingText.data(), kUpgradeSearchingText.data() + kUpgradeSearchingText.size());
  // What the rows need, for the next frame's size.
  const ImVec2 pos = ImGui::GetWindowPos();
  const float px = pt(1.0f);
  window_pos_ = ImVec2(pos.x / px, pos.y / px);
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  content_size_ = ImVec2((ImGui::GetWindowContentRegionMin().x + widest_row_ + pad.x) / px,
                         (ImGui::GetCursorScreenPos().y - pos.y + pad.y) / px);
  widest_row_ = 0.0f;
}

bool VktUpgradePage::device_row(std::vector<vkt_upgrade::UpgradeEntry>& entries, std::size_t index,
                                const RowView& view) {
  auto& row = std::get<vkt_upgrade::AppDevice>(entries[index]);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float status_w = ImGui::CalcTextSize(view.status_text.c_str()).x + 2.0f * style.FramePadding.x;
  const float upgrade_w = ImGui::CalcTextSize(view.upgrade_text.c_str()).x + 2.0f * style.FramePadding.x;
  // The row's width on one line, whether or not it has to wrap here.
  widest_row_ = std::max(widest_row_, ImGui::CalcTextSize(view.label.c_str()).x + style.ItemSpacing.x + status_w +
                                          style.ItemSpacing.x + upgrade_w);
  // The next widget on this line when it fits in the window, else below.
  auto next_in_line = [&](float width) {
    const float right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right_edge) ImGui::SameLine();
  };

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(view.label.c_str());

  next_in_line(status_w);
  const auto& c = view.status.colour;
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(c[0], c[1], c[2], 255));
  ImGui::BeginDisabled(!view.status.enabled);
  if (ImGui::Button(view.status_text.c_str())) {
    rt::spawn(api::download_dev_upgrade_file(row.dev_id, row.server_version), "download_dev_upgrade_file");
  }
  ImGui::EndDisabled();
  ImGui::PopStyleColor();

  next_in_line(upgrade_w);
  if (ImGui::Button(view.upgrade_text.c_str())) {
    vkt_upgrade::AppDevice taken = std::move(row);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    vkt_upgrade::upgrade(source_->list(), std::move(taken));
    return true;
  }
  return false;
}

}  // namespace tq::ui
