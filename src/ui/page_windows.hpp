#pragma once
// The page framework: the Page interface, the page list in its fixed order
// (filtered by the page selection file), the set of open page windows, and
// the right-hand panel that lists the pages and then shows their windows.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/selections_config.hpp"

namespace tq::ui {

// A page window. The title is fixed for the program's life; it is the
// window's title, its check box's label and its key in the open set.
class Page {
 public:
  virtual ~Page() = default;
  virtual std::string_view name() const = 0;
  // Draws the window for this frame (called every frame, also while closed);
  // may clear `open` when the user closes the window.
  virtual void show(bool& open) = 0;
};

// The page window every `show` builds: title = name, close button bound to
// `open`, resizable, no scroll area of its own, all else ImGui's defaults.
// Nothing is begun while `open` is false. Draw the body while it converts
// to true.
//   ui::PageWindow w(name(), open);
//   if (w) { ...body... }
class PageWindow {
 public:
  PageWindow(std::string_view title, bool& open);
  ~PageWindow();
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;
  explicit operator bool() const { return visible_; }

 private:
  bool begun_ = false;
  bool visible_ = false;
};

// ---- the fixed page order and where page types plug in ---------------------

enum class PagePosition : std::size_t { VktUpgrade = 0, FwUpload = 1, CmdTmpTest = 2, Test24New = 3, MirthLoot = 4 };

inline constexpr std::array<std::string_view, kPageCount> kPageTitles = {
    "💾 PX FW Upgrade", "⬆ FW Upload", "🐛 CMD Tmp Test", "🎬 24 test mode", "🏆 Mirth Loot User"};

using PageFactory = std::function<std::unique_ptr<Page>()>;

// The constructor of each position's page type; an empty slot has no page
// yet. Page types are registered once at start-up, before the first page
// list is built (see src/app/page_types.cpp).
class PageTypes {
 public:
  void set(PagePosition position, PageFactory factory);
  void clear();
  // Constructs every registered page, in position order (empty slots stay
  // null).
  std::vector<std::unique_ptr<Page>> construct_all() const;

 private:
  std::array<PageFactory, kPageCount> factories_;
};

// The process-wide registry used by Pages::make_default.
PageTypes& page_types();
void register_page_type(PagePosition position, PageFactory factory);

// Keeps page i (i = 0..4) when entry i says `selection_need_show`; the others
// are destroyed here. Null slots are skipped; entries after the fifth are
// not looked at.
std::vector<std::unique_ptr<Page>> filter_pages_by_selection(std::vector<std::unique_ptr<Page>> pages,
                                                             const std::vector<Selection>& entries);

struct Pages {
  std::vector<std::unique_ptr<Page>> page_list;  // never stored
  std::set<std::string> open;                    // stored

  // `Pages::default`: reads the selection file on first use (throws
  // SelectionsFileError when it cannot), constructs the registered pages and
  // keeps those the file selects; the open set is empty.
  static Pages make_default();
  // The same from given page types and entries.
  static Pages make(const PageTypes& types, const std::vector<Selection>& entries);
};

// ---- open-set rules -----------------------------------------------------------

// After a box or a window was drawn with `flag`: add the title when set and
// missing, remove it when cleared.
void set_open(std::set<std::string>& open, std::string_view title, bool flag);
bool is_open(const std::set<std::string>& open, std::string_view title);

// The side panel's about line.
std::string about_text();

// The side panel's width: default and least (points).
inline constexpr float kPagePanelWidth = 190.0f;
inline constexpr float kPagePanelMinWidth = 150.0f;

// What the side panel's scroll area holds, top to bottom. The separator
// between the page boxes and "Organize windows" is left out while there are
// no boxes, so two separators never stand together.
enum class PanelRow { About, HomePage, Separator, PageBox, Organize };
std::vector<PanelRow> page_panel_rows(std::size_t page_count);

// Opens an address in the system's web browser, without a shell. Returns
// false (and reports one line on standard error) when it cannot be started.
bool open_in_browser(const std::string& address);

class PageWindows {
 public:
  Pages pages;
  // Set by "Organize windows"; the application applies it between frames.
  bool organize_requested = false;
  // What the "home page" link does with its address.
  std::function<void(const std::string&)> open_link = [](const std::string& a) { open_in_browser(a); };

  // The right side panel, then every page's window.
  void ui();
  // The widest of the side panel's rows that cannot wrap, in pixels at the
  // current font and style.
  float widest_row() const;
  // Only the second half: each page's `show` with its open flag.
  void show_windows();
  // A check box's new state for a page title (the panel's rule).
  void tick(std::string_view title, bool ticked) { set_open(pages.open, title, ticked); }
};

}  // namespace tq::ui
