/*
 * Builds and draws the page windows. Page types are registered into the process-wide factory
 * table, and Pages::make_default builds every registered page and keeps only those the selection
 * entries mark. Each frame, PageWindows::ui draws the right side panel, where each page's check
 * box reads and writes the shared open set of titles, and then calls every page's show with its
 * flag from that set. A window's close button clears the flag, and the title is then removed from
 * the set, so the set is the only record of which windows are open.
 */
#include "ui/page_windows.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include <imgui.h>

#include "platform/settings.hpp"
#include "runtime/log.hpp"
#include "ui/widgets.hpp"

namespace tq::ui {

// ---- page window ----------------------------------------------------------------

PageWindow::PageWindow(std::string_view title, bool& open) {
  // Nothing is begun for a closed page, so begun_ stays false and the destructor calls no End.
  if (!open) return;
  const std::string t(title);
  // Set whatever Begin returns, since ImGui needs End even when Begin reports the window collapsed
  // or hidden; visible_ only gates the body.
  begun_ = true;
  visible_ = ImGui::Begin(t.c_str(), &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

PageWindow::~PageWindow() {
  if (begun_) ImGui::End();
}

// ---- page types and the page list ------------------------------------------------

void PageTypes::set(PagePosition position, PageFactory factory) {
  // at() throws std::out_of_range for a position past kPageCount instead of writing outside the
  // array.
  factories_.at(static_cast<std::size_t>(position)) = std::move(factory);
}

void PageTypes::clear() {
  for (auto& f : factories_) f = nullptr;
}

std::vector<std::unique_ptr<Page>> PageTypes::construct_all() const {
  std::vector<std::unique_ptr<Page>> pages;
  pages.reserve(kPageCount);
  // An empty slot still pushes null, so index i stays the page's position, which
  // filter_pages_by_selection relies on.
  for (const auto& f : factories_) pages.push_back(f ? f() : nullptr);
  return pages;
}

PageTypes& page_types() {
  static PageTypes types;
  return types;
}

void register_page_type(PagePosition position, PageFactory factory) { page_types().set(position, std::move(factory)); }

std::vector<std::unique_ptr<Page>> filter_pages_by_selection(std::vector<std::unique_ptr<Page>> pages,
                                                             const std::vector<Selection>& entries) {
  std::vector<std::unique_ptr<Page>> kept;
  // Index i is the position: with three entries, pages 3 and 4 have no entry and are dropped.
  for (std::size_t i = 0; i < pages.size() && i < kPageCount; ++i) {
    if (!pages[i]) continue;
    if (i < entries.size() && entries[i].selection_need_show) {
      kept.push_back(std::move(pages[i]));
    } else {
      pages[i].reset();  // dropped pages go at once
    }
  }
  return kept;
}

Pages Pages::make(const PageTypes& types, const std::vector<Selection>& entries) {
  Pages p;
  p.page_list = filter_pages_by_selection(types.construct_all(), entries);
  return p;
}

Pages Pages::make_default() {
  // The file is read before any page is constructed.
  const SelectionsConfig& cfg = SELECTIONS.get();
  return make(page_types(), cfg.selections);
}

// ---- open set ----------------------------------------------------------------------

bool is_open(const std::set<std::string>& open, std::string_view title) { return open.contains(std::string(title)); }

void set_open(std::set<std::string>& open, std::string_view title, bool flag) {
  if (flag) {
    // On a set, emplace of a title already there changes nothing, so setting a flag twice is
    // harmless.
    open.emplace(title);
  } else {
    open.erase(std::string(title));
  }
}

std::string about_text() {
  return std::string("tavrel toolbox is a dev/test tool") + ". For now only support " + "\uE61F" + " and " +
         "\U0001F427";
}

bool open_in_browser(const std::string& address) {
#ifdef _WIN32
  const auto rc = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteA reports success with a value above 32; smaller values are error codes.
  if (rc <= 32) {
    rt::err_line("Failed to open " + address + ": error " + std::to_string(rc));
    return false;
  }
  return true;
#else
  std::string program = "xdg-open";
  std::string arg = address;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns the error number instead of setting errno, hence
  // strerror(rc) below.
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    rt::err_line("Failed to open " + address + ": " + std::strerror(rc));
    return false;
  }
  // The browser opener returns soon; collect it so no zombie stays.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
#endif
}

// ---- the panel and the windows --------------------------------------------------------

std::vector<PanelRow> page_panel_rows(std::size_t page_count) {
  // With two pages: About, HomePage, Separator, PageBox, PageBox, Separator, Organize; with none,
  // Organize follows the first separator directly.
  std::vector<PanelRow> rows{PanelRow::About, PanelRow::HomePage, PanelRow::Separator};
  rows.insert(rows.end(), page_count, PanelRow::PageBox);
  if (page_count > 0) rows.push_back(PanelRow::Separator);
  rows.push_back(PanelRow::Organize);
  return rows;
}

namespace {
constexpr const char* kHeading = "✨ Tavrel Toolbox";
constexpr const char* kHomePage = "home page";
constexpr const char* kOrganize = "Organize windows";
}  // namespace

float PageWindows::widest_row() const {
  float w = std::max({heading_width(kHeading), text_width(kHomePage), button_width(kOrganize)});
  for (const auto& page : pages.page_list) w = std::max(w, check_width(page->name()));
  return w;
}

void PageWindows::ui() {
  if (begin_side_panel("egui_demo_panel", Side::Right, kPagePanelWidth, kPagePanelMinWidth, widest_row())) {
    centred_heading(kHeading);
    ImGui::Separator();
    ImGui::BeginChild("egui_demo_panel_scroll", ImVec2(0.0f, 0.0f));
    // Advances once per PageBox row, and page_panel_rows yields exactly page_list.size() of those,
    // so at() below stays in range.
    std::size_t next_page = 0;
    for (const PanelRow row : page_panel_rows(pages.page_list.size())) {
      switch (row) {
        case PanelRow::About:
          ImGui::TextWrapped("%s", about_text().c_str());
          break;
        case PanelRow::HomePage: {
          const std::string address = settings::home_page();
          centre_next(text_width(kHomePage));
          if (link(kHomePage, address)) open_link(address);
          break;
        }
        case PanelRow::Separator:
          ImGui::Separator();
          break;
        case PanelRow::PageBox: {
          const std::string title(pages.page_list.at(next_page++)->name());
          // The box's state comes from the open set each frame and goes straight back, so a tick
          // opens the window in this same frame's show_windows.
          bool ticked = is_open(pages.open, title);
          ImGui::Checkbox(title.c_str(), &ticked);
          set_open(pages.open, title, ticked);
          break;
        }
        case PanelRow::Organize:
          centre_next(button_width(kOrganize));
          if (ImGui::Button(kOrganize)) organize_requested = true;
          break;
      }
    }
    ImGui::EndChild();
  }
  end_side_panel();
  // Called after the panel, so the windows see the open set with this frame's check box changes.
  show_windows();
}

void PageWindows::show_windows() {
  for (const auto& page : pages.page_list) {
    const std::string title(page->name());
    bool open = is_open(pages.open, title);
    // Called for closed pages too; their PageWindow begins nothing, and a close click clears open,
    // which set_open then removes from the set.
    page->show(open);
    set_open(pages.open, title, open);
  }
}

}  // namespace tq::ui
