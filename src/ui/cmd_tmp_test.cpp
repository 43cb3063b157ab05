/*
 * Shows, for each entry of a device list, a delay field, mode radios and three test buttons.
 * test24_row_view and apply_click hold the decisions apart from the ImGui code. ui() holds the
 * list's mutex for the whole pass, covering both drawing and clicks.
 */
#include "ui/cmd_tmp_test.hpp"

#include <imgui.h>

#include "ui/device_page_widgets.hpp"
#include "ui/widgets.hpp"

namespace tq::ui {

Test24RowView test24_row_view(const test24::Test24Entry& entry) {
  Test24RowView v;
  // The delay is flagged whenever parse_delay yields no value.
  v.delay_error = !test24::parse_delay(entry.delay_text).has_value();
  v.mini21_selected = entry.mode == test24::MODE_PATTERN;
  v.echo64_selected = entry.mode == test24::MODE_ECHO;
  return v;
}

void apply_click(test24::Test24Entry& entry, Test24Click click) {
  switch (click) {
    case Test24Click::Send:
      entry.send_once();
      break;
    case Test24Click::LoopAlways:
      entry.loop_always();
      break;
    case Test24Click::StopLoop:
      entry.stop_loop();
      break;
    // None changes nothing.
    case Test24Click::None:
      break;
  }
}

CmdTmpTestPage::CmdTmpTestPage() : source_(device_list::DeviceListSource<test24::Test24Entry>::make()) {}

void CmdTmpTestPage::show(bool& open) {
  // Size constraints must be set before the window begins, so this happens before PageWindow.
  if (open) grow_to_content(name());
  PageWindow window(name(), open);
  if (window) ui();
}

void CmdTmpTestPage::ui() {
  auto& list = *source_->list();
  // The lock covers every entry, including apply_click, which expects the caller to hold it.
  std::lock_guard lk(list.mutex);
  int id = 0;
  for (auto& entry : list.entries) {
    // The index gives each row's identical labels distinct IDs.
    ImGui::PushID(id++);
    const Test24RowView view = test24_row_view(entry);

    if (view.delay_error) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(kErrorColour.r, kErrorColour.g, kErrorColour.b, kErrorColour.a));
    }
    // A width of its own: the window grows with its contents, and a field
    // sized from the window would widen it every frame.
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 10.0f);
    text_field("##delay", entry.delay_text);
    // This pops under the same condition as the push, which keeps the colour stack balanced.
    if (view.delay_error) ImGui::PopStyleColor();

    ImGui::TextUnformatted("Mode:");
    ImGui::SameLine();
    // The selection was read before this click, so the new mode shows next frame.
    if (ImGui::RadioButton("mini21", view.mini21_selected)) entry.mode = test24::MODE_PATTERN;
    ImGui::SameLine();
    if (ImGui::RadioButton("64", view.echo64_selected)) entry.mode = test24::MODE_ECHO;

    Test24Click click = Test24Click::None;
    if (ImGui::Button("send")) click = Test24Click::Send;
    if (ImGui::Button("loop always")) click = Test24Click::LoopAlways;
    if (ImGui::Button("stop loop")) click = Test24Click::StopLoop;
    // One click is applied per row per frame, while the list is still locked.
    apply_click(entry, click);
    ImGui::PopID();
  }
}

}  // namespace tq::ui
