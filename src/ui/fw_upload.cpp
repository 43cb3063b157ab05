#include "ui/fw_upload.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <imgui.h>
#include <imgui_internal.h>

#include "api/api.hpp"
#include "platform/file_dialog.hpp"
#include "ui/widgets.hpp"

namespace tq::ui {
namespace {

constexpr float kRowHeight = 40.0f;     // points
constexpr float kButtonSide = 30.0f;    // points
constexpr float kVersionWidth = 90.0f;  // points

// The caption in a button of a fixed size, scaled down until it fits.
bool fixed_button(const char* caption, float side) {
  const float room = side - 2.0f * ImGui::GetStyle().FramePadding.x * 0.5f;
  const float width = ImGui::CalcTextSize(caption).x;
  const float scale = width > room ? room / width : 1.0f;
  if (scale < 1.0f) ImGui::SetWindowFontScale(scale);
  const bool clicked = ImGui::Button(caption, ImVec2(side, side));
  if (scale < 1.0f) ImGui::SetWindowFontScale(1.0f);
  return clicked;
}

}  // namespace

FwUploadPage::FwUploadPage() : pick_file(platform::open_file_dialog), start_folder(platform::dialog_start_folder) {}

std::string_view FwUploadPage::name() const { return kPageTitles[static_cast<std::size_t>(PagePosition::FwUpload)]; }

fm_upload::DeviceList FwUploadPage::new_state() { return std::make_shared<fm_upload::DeviceRows>(); }

void FwUploadPage::show(bool& open) {
  // Wide enough for a typical row at first; the user resizes it.
  ImGui::SetNextWindowSize(ImVec2(pt(720.0f), pt(360.0f)), ImGuiCond_FirstUseEver);
  PageWindow w(name(), open);
  if (w) ui();
}

bool FwUploadPage::shows_table() { return api::is_logged_in(); }

void FwUploadPage::ui() {
  if (shows_table()) {
    device_table();
  } else {
    login_form();
  }
}

void FwUploadPage::login_form() {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Username");
  ImGui::SameLine();
  text_field("##user_name", user_name);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Password ");
  ImGui::SameLine();
  text_field("##password", password, true);
  if (ImGui::Button("Login")) fm_upload::login(user_name, password, devices);
}

void FwUploadPage::device_table() {
  std::lock_guard lk(devices->mu);  // held until the table is drawn, dialog included
  auto& rows = devices->rows;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row_h = pt(kRowHeight);
  const float side = pt(kButtonSide);
  const float field_w = pt(kVersionWidth);

  const fm_upload::DeviceRow* clicked = nullptr;
  rows_built_ = 0;
  ImGui::BeginChild("devices", ImVec2(0.0f, 0.0f));
  // New rows get new widget ids: a version field being edited when a
  // refresh lands lets go instead of writing its text into the new row.
  ImGui::PushID(static_cast<int>(devices->generation));
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), row_h + style.ItemSpacing.y);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      fm_upload::DeviceRow& row = rows[static_cast<std::size_t>(i)];
      ++rows_built_;
      ImGui::PushID(i);
      const ImVec2 start = ImGui::GetCursorScreenPos();
      const float right = start.x + ImGui::GetContentRegionAvail().x;
      const float button_x = right - side;
      const float field_x = std::max(start.x, button_x - style.ItemSpacing.x - field_w);

      // The label, cut off before the version field in a narrow window. The
      // cut part takes no room, or the table would scroll sideways.
      const std::string label = fm_upload::row_label(row.device);
      ImGuiWindow* table = ImGui::GetCurrentWindow();
      const float content_right = table->DC.CursorMaxPos.x;
      ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (row_h - ImGui::GetTextLineHeight()) * 0.5f));
      ImGui::PushClipRect(start, ImVec2(std::max(start.x, field_x - style.ItemSpacing.x), start.y + row_h), true);
      ImGui::TextUnformatted(label.c_str());
      ImGui::PopClipRect();
      table->DC.CursorMaxPos.x = content_right;

      // From the right edge leftwards: the button, then the version field.
      ImGui::SetCursorScreenPos(ImVec2(field_x, start.y + (row_h - ImGui::GetFrameHeight()) * 0.5f));
      ImGui::SetNextItemWidth(std::max(1.0f, button_x - style.ItemSpacing.x - field_x));
      text_field("##version", row.version_text);
      ImGui::SetCursorScreenPos(ImVec2(button_x, start.y + (row_h - side) * 0.5f));
      if (fixed_button("upload", side)) clicked = &row;

      ImGui::SetCursorScreenPos(start);
      ImGui::Dummy(ImVec2(std::max(1.0f, right - start.x), row_h));
      ImGui::PopID();
    }
  }
  clipper.End();
  ImGui::PopID();
  ImGui::EndChild();
  if (clicked) upload_clicked(*clicked);
}

void FwUploadPage::upload_clicked(const fm_upload::DeviceRow& row) {
  std::optional<std::filesystem::path> file = pick_file(start_folder());
  if (!file) return;  // cancelled: nothing starts
  fm_upload::upload(file->string(), row.device.id, row.version_text, devices);
}

}  // namespace tq::ui
