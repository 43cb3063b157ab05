#pragma once
// "🏆 Mirth Loot User": the game-service login form, then the user's id and
// the button that sends the game's Loot action.
#include <optional>
#include <string>
#include <string_view>

#include "data_source/mirth_loot.hpp"
#include "ui/page_windows.hpp"

namespace tq::ui {

// "userid : {:?}" for a stored user, "Err" when the slot is empty.
std::string user_view_label(const std::optional<api::User>& user);

class MirthLootPage final : public Page {
 public:
  std::string_view name() const override;
  void show(bool& open) override;

  // The login form while no user is stored, the user view once one is.
  void ui();
  // Whether the user slot holds a user (it is locked briefly to look).
  bool shows_user_view() const;
  void login_form();
  void email_row();
  void password_row();
  void user_view();

  mirth_loot::MirthLootSource source;
};

}  // namespace tq::ui
