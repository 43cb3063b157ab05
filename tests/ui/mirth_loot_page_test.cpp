// The game-service user page, drawn in headless ImGui frames.
#include "ui/mirth_loot.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "game_servers.hpp"
#include "headless_imgui.hpp"
#include "platform/settings.hpp"
#include "runtime/runtime.hpp"
#include "service_test_util.hpp"

namespace tq::ui {
namespace {

TEST(MirthLootTexts, UserViewLabel) {
  struct Case {
    std::optional<api::User> user;
    const char* label;
  } cases[] = {
      {api::User{42, "n", "c"}, "userid : 42"},
      {api::User{-3, "n", "c"}, "userid : -3"},
      {api::User{0, "", ""}, "userid : 0"},
      {api::User{INT64_MIN, "n", "c"}, "userid : -9223372036854775808"},
      {std::nullopt, "Err"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_view_label(c.user), c.label);
}

class MirthLootPageTest : public ::testing::Test {
 protected:
  void SetUp() override { rt::Runtime::ensure(); }

  void set_user(MirthLootPage& page, std::optional<api::User> u) {
    std::lock_guard lk(page.source.user->mu);
    page.source.user->user = std::move(u);
  }
  // One frame of the page's window at the top left.
  void draw(MirthLootPage& page) {
    imgui_.frame([&] {
      bool open = true;
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      page.show(open);
    });
  }
  // One frame that draws only the user view; the rectangle of its button.
  ImRect draw_user_view(MirthLootPage& page) {
    ImRect r;
    imgui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::Begin("view");
      page.user_view();
      r = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      ImGui::End();
    });
    return r;
  }

  test::HeadlessImGui imgui_;
};

TEST_F(MirthLootPageTest, StartsWithTheFormAndTheBuiltInLogin) {
  MirthLootPage page;
  EXPECT_EQ(page.name(), "🏆 Mirth Loot User");
  EXPECT_FALSE(page.shows_user_view());
  EXPECT_EQ(page.source.email, settings::login_email());
  EXPECT_EQ(page.source.password, settings::login_password());
  ASSERT_EQ(page.source.password.size(), 6u);
  for (char c : page.source.password) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)));
  draw(page);
  EXPECT_NE(test::HeadlessImGui::shown("🏆 Mirth Loot User"), nullptr);
}

TEST_F(MirthLootPageTest, AStoredUserShowsTheView) {
  MirthLootPage page;
  set_user(page, api::User{42, "n", "c"});
  EXPECT_TRUE(page.shows_user_view());
  draw(page);
  set_user(page, std::nullopt);  // a later login without a user
  EXPECT_FALSE(page.shows_user_view());
  draw(page);
}

// The view's button sends one Loot per click with the stored client, also
// when the slot was emptied after the page looked ("Err").
TEST_F(MirthLootPageTest, EachClickOfTheViewsButtonSendsOneLoot) {
  test::NoteService game;
  test::LoopbackServer server(&game);
  MirthLootPage page;
  auto store = [](mirth_loot::SharedClient slot, std::string address) -> rt::Task<void> {
    auto g = co_await slot->lock();
    *g = co_await MirthLootGrpcClient::connect(std::move(address));
  };
  rt::block_on(store(page.source.client, server.address()));

  for (bool emptied : {false, true}) {
    SCOPED_TRACE(emptied);
    const std::size_t before = game.loot_args().size();
    set_user(page, emptied ? std::nullopt : std::optional(api::User{42, "n", "c"}));
    ImRect button = draw_user_view(page);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = button.GetCenter();
    draw_user_view(page);
    io.MouseDown[0] = true;
    for (int i = 0; i < 30; ++i) draw_user_view(page);  // held: no repetition
    io.MouseDown[0] = false;
    draw_user_view(page);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    draw_user_view(page);
    ASSERT_TRUE(test::wait_until([&] { return game.loot_args().size() == before + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(game.loot_args().size(), before + 1);
    EXPECT_EQ(game.loot_args().back(), 1);
  }
}

}  // namespace
}  // namespace tq::ui
