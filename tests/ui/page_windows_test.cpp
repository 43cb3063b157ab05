/*
 * Tests the page list, the set of open titles, the side panel and the page windows. Pages::make
 * builds pages from PageTypes factories and Selection entries. TestPage counts its construction
 * and destruction through a shared Counts and records the `open` flag each show call receives, so
 * tests can check which pages were kept and what each frame passed. PageWindowsFrames drives
 * PageWindows::ui in headless ImGui frames and reads window state back through
 * HeadlessImGui::shown. The browser opener tests point PATH at a temporary directory that holds a
 * recording script, or nothing.
 */
#include "ui/page_windows.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "headless_imgui.hpp"

namespace tq::ui {
namespace {

// Shared by every TestPage made from one factory set; constructed minus destroyed is the number
// still alive.
struct Counts {
  int constructed = 0;
  int destroyed = 0;
};

class TestPage : public Page {
 public:
  TestPage(std::string title, Counts* counts) : title_(std::move(title)), counts_(counts) { ++counts_->constructed; }
  ~TestPage() override { ++counts_->destroyed; }
  std::string_view name() const override { return title_; }
  // Appends the flag it was called with before drawing, so `seen` gets one entry per frame, in
  // call order.
  void show(bool& open) override {
    seen.push_back(open);
    PageWindow w(title_, open);
    if (w) ImGui::TextUnformatted("body");
    // close_now acts once: the page clears `open` in this frame and resets the request, like one
    // press of the close button.
    if (close_now) {
      open = false;  // as the window's close button does
      close_now = false;
    }
  }
  std::vector<bool> seen;
  bool close_now = false;

 private:
  std::string title_;
  Counts* counts_;
};

// Registers a factory for every position below kPageCount; each factory makes a TestPage titled
// with that position's kPageTitles entry, and all of them share `counts`.
PageTypes test_types(Counts* counts) {
  PageTypes types;
  for (std::size_t i = 0; i < kPageCount; ++i) {
    types.set(static_cast<PagePosition>(i),
              [counts, i] { return std::make_unique<TestPage>(std::string(kPageTitles[i]), counts); });
  }
  return types;
}

// One Selection per flag, with the index as its position; e.g. {true, false} gives position 0
// shown and position 1 hidden.
std::vector<Selection> entries(std::vector<bool> show) {
  std::vector<Selection> out;
  for (std::size_t i = 0; i < show.size(); ++i) out.push_back({static_cast<std::uint32_t>(i), show[i], "p"});
  return out;
}

std::vector<std::string> titles(const Pages& p) {
  std::vector<std::string> out;
  for (const auto& page : p.page_list) out.emplace_back(page->name());
  return out;
}

// at() throws std::out_of_range for an index past the list; the cast holds only for lists whose
// pages are TestPages.
TestPage& page(Pages& p, std::size_t i) { return static_cast<TestPage&>(*p.page_list.at(i)); }

TEST(PageList, EveryPageIsBuiltAndTheFileKeepsPagesByPosition) {
  Counts counts;
  const Pages p = Pages::make(test_types(&counts), entries({true, false, true, false, true, false}));
  // Of the six entries, five pages are constructed; the two unshown ones (positions 1 and 3) are
  // destroyed at once, leaving positions 0, 2 and 4.
  EXPECT_EQ(counts.constructed, 5);
  EXPECT_EQ(counts.destroyed, 2);  // dropped at once
  EXPECT_EQ(titles(p), (std::vector<std::string>{"💾 PX FW Upgrade", "🐛 CMD Tmp Test", "🏆 Mirth Loot User"}));
  EXPECT_TRUE(p.open.empty());
}

TEST(PageList, PositionsWithoutAPageTypeAreSkipped) {
  Counts counts;
  PageTypes types;
  types.set(PagePosition::Test24New, [&] { return std::make_unique<TestPage>("🎬 24 test mode", &counts); });
  const Pages p = Pages::make(types, entries({true, true, true, true, true}));
  EXPECT_EQ(titles(p), (std::vector<std::string>{"🎬 24 test mode"}));
  EXPECT_EQ(counts.constructed, 1);
  EXPECT_TRUE(Pages::make(PageTypes{}, entries({true, true, true, true, true})).page_list.empty());
}

TEST(OpenSet, RulesOfTheSet) {
  std::set<std::string> open;
  set_open(open, "🐛 CMD Tmp Test", true);
  set_open(open, "🐛 CMD Tmp Test", true);
  set_open(open, "💾 PX FW Upgrade", true);
  EXPECT_EQ(open.size(), 2u);
  // std::set compares std::string byte by byte, so the order follows the UTF-8 bytes of the
  // leading emoji, not the words.
  EXPECT_EQ(*open.begin(), "🐛 CMD Tmp Test");  // byte order
  set_open(open, "💾 PX FW Upgrade", false);
  set_open(open, "nothing", false);
  EXPECT_EQ(open, (std::set<std::string>{"🐛 CMD Tmp Test"}));
}

TEST(PagePanelRows, NeverTwoSeparatorsTogether) {
  using R = PanelRow;
  EXPECT_EQ(page_panel_rows(0), (std::vector<R>{R::About, R::HomePage, R::Separator, R::Organize}));
  EXPECT_EQ(page_panel_rows(2),
            (std::vector<R>{R::About, R::HomePage, R::Separator, R::PageBox, R::PageBox, R::Separator, R::Organize}));
}

TEST(AboutText, IsTheExactBytes) {
  EXPECT_EQ(about_text(), "tavrel toolbox is a dev/test tool. For now only support \xEE\x98\x9F and \xF0\x9F\x90\xA7");
}

// The browser opener gets the address as one argument, never through a
// shell; a missing opener is reported, not fatal.
class BrowserOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id, so test processes running at the same time get separate directories.
    dir_ = std::filesystem::temp_directory_path() / ("tq_opener_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const char* p = std::getenv("PATH");
    // If PATH is unset, it is restored as an empty string.
    old_path_ = p ? p : "";
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string old_path_;
};

TEST_F(BrowserOpener, PassesTheAddressAsOneArgument) {
  const auto script = dir_ / "xdg-open";
  const auto out = dir_ / "args";
  // The script writes the argument count and then each argument, each followed by '|', to a
  // temporary file and then renames it, so the polling loop below only sees the finished file.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << ".tmp'; mv '" << out.string()
                        << ".tmp' '" << out.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  // A shell would split the address at the space and run touch after the ';'; an argument count of
  // one and no marker file show that neither happened.
  const std::string address = "https://example.test/a b;touch '" + (dir_ / "pwned").string() + "'";
  ASSERT_TRUE(open_in_browser(address));
  // Polls up to 500 times at 10 ms intervals, about five seconds, for the script to write its
  // file.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "1|" + address + "|");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(BrowserOpener, AMissingOpenerIsReported) {
  ::setenv("PATH", dir_.c_str(), 1);  // holds no opener
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_in_browser("https://example.test/"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to open https://example.test/"), std::string::npos) << err;
}

class PageWindowsFrames : public ::testing::Test {
 protected:
  test::HeadlessImGui imgui;
  Counts counts;
  PageWindows pw;
  void SetUp() override {
    // Position 3 is unshown, so page_list holds positions 0, 1, 2 and 4; list index 2 is therefore
    // still position 2.
    pw.pages = Pages::make(test_types(&counts), entries({true, true, true, false, true}));
    // Records each address instead of launching a browser, so the frames never start a process.
    pw.open_link = [this](const std::string& a) { links.push_back(a); };
  }
  void frame() {
    imgui.frame([&] { pw.ui(); });
  }
  std::vector<std::string> links;
};

TEST_F(PageWindowsFrames, ClosedPagesAreAskedEveryFrameAndDrawNothing) {
  frame();
  frame();
  for (std::size_t i = 0; i < pw.pages.page_list.size(); ++i) {
    EXPECT_EQ(page(pw.pages, i).seen, (std::vector<bool>{false, false}));
  }
  EXPECT_EQ(test::HeadlessImGui::shown("💾 PX FW Upgrade"), nullptr);
  ImGuiWindow* panel = test::HeadlessImGui::shown("egui_demo_panel");
  ASSERT_NE(panel, nullptr);
  // 1280 is the display width HeadlessImGui sets, so the panel's right edge touches the edge of
  // the screen.
  EXPECT_FLOAT_EQ(panel->Pos.x + panel->Size.x, 1280.0f);  // on the right edge
  EXPECT_GE(panel->Size.x, 190.0f);
  // The panel is at least as wide as its widest row plus the window padding on both sides.
  EXPECT_GE(panel->Size.x, pw.widest_row() + 2.0f * ImGui::GetStyle().WindowPadding.x);
  EXPECT_TRUE(links.empty());
}

TEST_F(PageWindowsFrames, ATickShowsTheWindowInTheSameFrameWithTheContract) {
  frame();
  // Opened between frames, so the very next frame already passes true to show.
  pw.tick("🐛 CMD Tmp Test", true);
  frame();
  TestPage& cmd = page(pw.pages, 2);
  EXPECT_EQ(cmd.seen.back(), true);
  ImGuiWindow* w = test::HeadlessImGui::shown("🐛 CMD Tmp Test");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoScrollbar);
  EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoResize);
  EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoTitleBar);
  EXPECT_TRUE(w->HasCloseButton);
}

TEST_F(PageWindowsFrames, TheCloseButtonRemovesTheTitle) {
  pw.pages.open = {"💾 PX FW Upgrade", "⬆ FW Upload"};
  frame();
  EXPECT_NE(test::HeadlessImGui::shown("💾 PX FW Upgrade"), nullptr);
  page(pw.pages, 0).close_now = true;
  frame();
  EXPECT_EQ(pw.pages.open, (std::set<std::string>{"⬆ FW Upload"}));
  frame();
  // Frame one shows the page, frame two shows it and closes it, and frame three passes false.
  EXPECT_EQ(page(pw.pages, 0).seen, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(test::HeadlessImGui::shown("💾 PX FW Upgrade"), nullptr);
  EXPECT_NE(test::HeadlessImGui::shown("⬆ FW Upload"), nullptr);
}

TEST_F(PageWindowsFrames, TitlesOfDroppedPagesStayInTheSet) {
  // The page at position 3 was not built and "old page" names no page at all; neither title is
  // removed, and neither is drawn.
  pw.pages.open = {"🎬 24 test mode", "old page"};
  frame();
  frame();
  EXPECT_EQ(pw.pages.open, (std::set<std::string>{"🎬 24 test mode", "old page"}));
  EXPECT_EQ(test::HeadlessImGui::shown("🎬 24 test mode"), nullptr);
}

TEST_F(PageWindowsFrames, OrganizeIsARequestForBetweenFrames) {
  // A frame with no click on Organize leaves the request unset.
  pw.organize_requested = false;
  frame();
  EXPECT_FALSE(pw.organize_requested);
}

}  // namespace
}  // namespace tq::ui
