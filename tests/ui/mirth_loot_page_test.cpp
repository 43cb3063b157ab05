// The game-service user page, drawn in headless ImGui frames.
#include "ui/mirth_loot.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "game_servers.hpp"
#include "headless_imgui.hpp"
#include "platform/settings.hpp"
#include "runtime/runtime.hpp"
#include "service_test_util.hpp"
#include "support.hpp"
#include "ui_driver.hpp"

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

// Each label stands left of its field, on one line of text with the
// field's text.
void expect_rows_aligned(const std::vector<test::DrawnGlyph>& glyphs,
                         const std::vector<std::pair<std::string, test::DrawnItem>>& rows) {
  for (const auto& [label, field] : rows) {
    const ImRect left(-FLT_MAX, field.rect.Min.y, field.rect.Min.x, field.rect.Max.y);
    EXPECT_EQ(test::UiDriver::text_in(glyphs, left), label);
    const auto in_row = test::UiDriver::glyphs_in(glyphs, ImRect(-FLT_MAX, field.rect.Min.y, FLT_MAX, field.rect.Max.y));
    for (const auto& g : in_row) EXPECT_NEAR(g.top, in_row.front().top, 0.5f) << label << " " << g.code;
  }
}

// The form as a person uses it: the typed e-mail and password go to the
// login, each click of "Login" starts one; a login that brings a user
// switches to the view, whose button sends one Loot to the game service.
TEST_F(MirthLootPageTest, TheFormLogsInWithWhatWasTypedAndTheViewLoots) {
  test::NoteService game;
  test::LoopbackServer server(&game);
  ::setenv("TAVREL_GRPC_ENDPOINT", server.address().c_str(), 1);
  ASSERT_EQ(mirth_loot::GRPC_ENDPOINT(), server.address());
  api::COOKIE.take();
  std::mutex mu;
  std::vector<std::string> bodies;
  std::string answer = R"({"errCode":0})";  // no user: the form stays
  api::test::Service http([&](httplib::Server& s) {
    s.Post("/v1/login", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      bodies.push_back(req.body);
      res.set_header("Set-Cookie", "empty");  // the game's script that ends at once
      res.set_content(answer, "application/json");
    });
  });
  ASSERT_TRUE(test::wait_serving(api::test::host(), 3000));
  auto logins = [&] {
    std::lock_guard lk(mu);
    return bodies.size();
  };

  MirthLootPage page;
  bool open = true;
  test::UiDriver ui([&] { page.show(open); });
  const std::string title(page.name());
  ui.frame();
  const std::string email = settings::login_email();
  EXPECT_EQ(ui.frame(), title + "\nEmail     { " + email + " }\nPassword \n[ Login ]\n");
  auto field = [&](const char* label) {
    auto f = ui.items(title, label);
    return f.empty() ? test::DrawnItem{} : f[0];
  };
  // The built-in address shown whole, the password as six stars.
  auto glyphs = ui.glyphs(title);
  EXPECT_EQ(test::UiDriver::text_in(glyphs, field("##email").rect), email);
  EXPECT_EQ(test::UiDriver::text_in(glyphs, field("##password").rect), "******");
  for (const auto& g : glyphs) EXPECT_TRUE(g.whole()) << "cut off: " << g.code;
  expect_rows_aligned(glyphs, {{"Email", field("##email")}, {"Password", field("##password")}});

  ASSERT_TRUE(ui.type_into(field("##email"), "me@tavrel.example"));
  ASSERT_TRUE(ui.type_into(field("##password"), "s3cr3t7"));
  EXPECT_EQ(test::UiDriver::text_in(ui.glyphs(title), field("##password").rect), "*******");
  ASSERT_TRUE(ui.click(field("Login")));
  ASSERT_TRUE(ui.click(field("Login")));
  ASSERT_TRUE(test::wait_until([&] { return logins() == 2 && game.sessions().size() == 2; }));
  for (int i = 0; i < 5; ++i) ui.frame();
  EXPECT_EQ(logins(), 2u) << "one login per click";
  EXPECT_EQ(nlohmann::json::parse([&] {
              std::lock_guard lk(mu);
              return bodies.at(1);
            }()),
            (nlohmann::json{{"email", "me@tavrel.example"}, {"password", "s3cr3t7"}, {"company", "Velmora"}}));
  EXPECT_EQ(ui.text(), title + "\nEmail     { me@tavrel.example }\nPassword \n[ Login ]\n");

  {
    std::lock_guard lk(mu);
    answer = R"({"errCode":0,"data":{"user":{"id":-3,"name":"n","company":"c"}}})";
  }
  ASSERT_TRUE(ui.click(field("Login")));
  ASSERT_TRUE(ui.frames_until([&] { return ui.text().find("userid") != std::string::npos; }));
  EXPECT_EQ(ui.text(), title + "\nuserid : -3\n[ Login ]\n");
  ASSERT_TRUE(test::wait_until([&] { return game.sessions().size() == 3; }));
  EXPECT_TRUE(game.loot_args().empty());
  ASSERT_TRUE(ui.click(field("Login")));
  ASSERT_TRUE(test::wait_until([&] { return game.loot_args().size() == 1; }));
  EXPECT_EQ(logins(), 3u) << "the view's button logs in no more";
}

// The form's fields have a width of their own: a window widened by hand
// widens neither, and each label stays left of its field.
TEST_F(MirthLootPageTest, TheFieldsKeepTheirWidthInAWiderWindow) {
  MirthLootPage page;
  float width = 0.0f;  // the user's width; 0: none set
  bool open = true;
  test::UiDriver ui([&] {
    if (width > 0.0f) ImGui::SetNextWindowSize(ImVec2(width, 300.0f));
    page.show(open);
  });
  const std::string title(page.name());
  auto widths = [&] {
    for (int i = 0; i < 4; ++i) ui.frame();
    std::vector<float> out;
    for (const char* label : {"##email", "##password"}) {
      const auto f = ui.items(title, label);
      EXPECT_EQ(f.size(), 1u) << label;
      out.push_back(f.empty() ? 0.0f : f[0].rect.GetWidth());
    }
    expect_rows_aligned(ui.glyphs(title),
                        {{"Email", ui.items(title, "##email").at(0)}, {"Password", ui.items(title, "##password").at(0)}});
    return out;
  };
  const auto own = widths();
  ASSERT_GT(own[0], 0.0f);
  for (float w : {600.0f, 1200.0f}) {
    width = w;
    EXPECT_EQ(widths(), own) << "window " << w;
    EXPECT_EQ(test::HeadlessImGui::shown(title.c_str())->Size.x, w);
  }
}

}  // namespace
}  // namespace tq::ui
