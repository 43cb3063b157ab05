/*
 * Checks how game messages render as text: camp values print as their member names when known and
 * as plain decimal numbers otherwise. debug_text renders a reply as nested braces, with unset
 * optional messages shown as None and set ones as Some.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "proto/mirth_loot_text.hpp"

namespace {

TEST(GameServiceText, CampNamesItsMembersAndPrintsOtherValues) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "A"}, {1, "B"}, {2, "2"}, {-1, "-1"}, {std::numeric_limits<std::int32_t>::min(), "-2147483648"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(text, tq::camp_text(value));
}

TEST(GameServiceText, NumbersPrintUnsignedAndOptionalMessagesAsSomeOrNone) {
  mirthLoot::ServerReply reply;
  auto* user = reply.mutable_user_info();
  user->set_camp(mirthLoot::B);
  // The largest 64-bit id must print in full, showing the id is written as unsigned rather than
  // wrapping to -1.
  user->set_id(std::numeric_limits<std::uint64_t>::max());
  user->set_is_hold(true);
  EXPECT_EQ(
      "ServerReply { info: Some(UserInfo(UserInfo { camp: B, id: 18446744073709551615, over_time: 0, "
      "is_hold: true, game_info: None })) }",
      tq::debug_text(reply));

  mirthLoot::ServerReply start;
  // Setting only over_time still makes game_info present, so it prints as Some, with hold_belong
  // at its zero value A.
  start.mutable_game_start()->mutable_game_info()->set_over_time(7);
  EXPECT_EQ(
      "ServerReply { info: Some(GameStart(GameStart { game_info: Some(GameInfo { hold_belong: A, "
      "over_time: 7 }) })) }",
      tq::debug_text(start));
}

}  // namespace
