/*
 * Builds one-line debug strings for the game-service messages in a "Name { field: value, ... }"
 * shape. Nested messages go through optional_text, which uses the message's has_ accessor to print
 * "None" or the nested debug_text wrapped in "Some(...)". Camp numbers go through camp_text. The
 * ServerReply overload chooses its text by which member of the info oneof is set.
 */
#include "proto/mirth_loot_text.hpp"

namespace tq {
namespace {

// Bools print as the lowercase words, matching the rest of the text.
std::string flag(bool b) { return b ? "true" : "false"; }

template <class M>
std::string optional_text(bool present, const M& m) {
  // For example, a UserInfo with game_info set prints "game_info: Some(GameInfo { hold_belong: A,
  // over_time: 5 })"; without it, "game_info: None".
  return present ? "Some(" + debug_text(m) + ")" : "None";
}

}  // namespace

std::string camp_text(std::int32_t camp) {
  if (camp == 0) return "A";
  if (camp == 1) return "B";
  // Any value other than 0 or 1 keeps its number, e.g. 2 gives "2" and -1 gives "-1".
  return std::to_string(camp);
}

std::string debug_text(const mirthLoot::GameInfo& m) {
  return "GameInfo { hold_belong: " + camp_text(m.hold_belong()) +
         ", over_time: " + std::to_string(m.over_time()) + " }";
}

std::string debug_text(const mirthLoot::UserInfo& m) {
  return "UserInfo { camp: " + camp_text(m.camp()) + ", id: " + std::to_string(m.id()) +
         ", over_time: " + std::to_string(m.over_time()) + ", is_hold: " + flag(m.is_hold()) +
         ", game_info: " + optional_text(m.has_game_info(), m.game_info()) + " }";
}

std::string debug_text(const mirthLoot::GameStart& m) {
  return "GameStart { game_info: " + optional_text(m.has_game_info(), m.game_info()) + " }";
}

std::string debug_text(const mirthLoot::GameOver& m) {
  return "GameOver { hold_belong: " + camp_text(m.hold_belong()) +
         ", winner_id: " + std::to_string(m.winner_id()) + " }";
}

std::string debug_text(const mirthLoot::Expose& m) {
  return "Expose { id: " + std::to_string(m.id()) + ", camp: " + camp_text(m.camp()) + " }";
}

std::string debug_text(const mirthLoot::ServerReply& m) {
  std::string info;
  switch (m.info_case()) {
    case mirthLoot::ServerReply::kUserInfo:
      info = "Some(UserInfo(" + debug_text(m.user_info()) + "))";
      break;
    case mirthLoot::ServerReply::kGameStart:
      info = "Some(GameStart(" + debug_text(m.game_start()) + "))";
      break;
    case mirthLoot::ServerReply::kGameOver:
      info = "Some(GameOver(" + debug_text(m.game_over()) + "))";
      break;
    case mirthLoot::ServerReply::kExpose:
      info = "Some(Expose(" + debug_text(m.expose()) + "))";
      break;
    // An empty oneof gives "ServerReply { info: None }".
    case mirthLoot::ServerReply::INFO_NOT_SET:
      info = "None";
      break;
  }
  return "ServerReply { info: " + info + " }";
}

}  // namespace tq
