/*
 * Binds an ImGui text field straight to a std::string, whose own buffer the field edits; the
 * resize callback grows the string when typed text outgrows its capacity.
 */
#include "ui/service_fields.hpp"

#include <imgui.h>

namespace tq::ui {
namespace {

// Sets the string to the new text length and hands ImGui the string's current buffer.
int grow(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

}  // namespace

bool text_field(const char* id, std::string& text, bool masked) {
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
  if (masked) flags |= ImGuiInputTextFlags_Password;
  // The field writes its terminating zero in place.
  return ImGui::InputText(id, text.data(), text.capacity() + 1, flags, grow, &text);
}

}  // namespace tq::ui
