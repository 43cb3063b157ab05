#include "ui/mirth_loot.hpp"

#include <mutex>

#include <imgui.h>

#include "ui/widgets.hpp"

namespace tq::ui {

std::string user_view_label(const std::optional<api::User>& user) {
  return user ? "userid : " + std::to_string(user->id) : std::string("Err");
}

std::string_view MirthLootPage::name() const {
  return kPageTitles[static_cast<std::size_t>(PagePosition::MirthLoot)];
}

void MirthLootPage::show(bool& open) {
  PageWindow w(name(), open);
  if (w) ui();
}

bool MirthLootPage::shows_user_view() const {
  std::lock_guard lk(source.user->mu);
  return source.user->user.has_value();
}

void MirthLootPage::ui() {
  if (shows_user_view()) {
    user_view();
  } else {
    login_form();
  }
}

void MirthLootPage::login_form() {
  email_row();
  password_row();
  if (ImGui::Button("Login")) source.login();
}

void MirthLootPage::email_row() {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Email    ");
  ImGui::SameLine();
  // A width of its own: the window fits itself to its contents, and a
  // field sized from the window would keep both tiny.
  ImGui::SetNextItemWidth(ImGui::GetFontSize() * 16.0f);
  text_field("##email", source.email);
}

void MirthLootPage::password_row() {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Password ");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(ImGui::GetFontSize() * 16.0f);
  text_field("##password", source.password, true);
}

void MirthLootPage::user_view() {
  // Locked for the whole view; the slot may have been emptied since ui()
  // looked.
  std::lock_guard lk(source.user->mu);
  ImGui::TextUnformatted(user_view_label(source.user->user).c_str());
  if (ImGui::Button("Login")) source.loot();
}

}  // namespace tq::ui
