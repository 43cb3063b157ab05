/*
 * Binds an ImGui text field to a std::string, passing its capacity plus the terminating zero as
 * the buffer size and growing the string through the callback.
 */
#include "ui/text_input.hpp"

#include <imgui.h>

namespace tq::ui {
namespace {
int resize(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}
}  // namespace

bool input_text(const char* label, std::string& text) {
  return ImGui::InputText(label, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, resize,
                          &text);
}

}  // namespace tq::ui
