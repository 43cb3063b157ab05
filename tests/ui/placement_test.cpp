#include "ui/placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tq::ui {
namespace {

int overlaps(const std::vector<Box>& boxes) {
  int n = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j) n += overlap_area(boxes[i], boxes[j]) > 0.0f;
  return n;
}

bool inside(const Box& b, const Area& a) { return b.x >= a.x0 && b.y >= a.y0 && b.right() <= a.x1 && b.bottom() <= a.y1; }

const Area kArea{208.0f, 28.0f, 1082.0f, 792.0f};  // between a 200 and a 190 pixel panel

TEST(PlaceWindow, FirstWindowGoesToTheAreasTopLeft) {
  EXPECT_EQ(place_window(300, 200, kArea, {}, 8), (Box{208, 28, 300, 200}));
}

TEST(PlaceWindow, NewWindowsGoBesideTheOthersNotOnThem) {
  std::vector<Box> placed;
  for (int i = 0; i < 6; ++i) {
    const Box b = place_window(280, 240, kArea, placed, 8);
    EXPECT_TRUE(inside(b, kArea)) << i;
    placed.push_back(b);
  }
  EXPECT_EQ(overlaps(placed), 0);
  // Three fit side by side in 874 pixels, the fourth starts a second row.
  EXPECT_EQ(placed[1].x, placed[0].right() + 8);
  EXPECT_EQ(placed[3].y, placed[0].bottom() + 8);
}

TEST(PlaceWindow, WhenNothingIsFreeItCoversTheFewest) {
  // Two windows fill the left and right halves; a third one half-covers the
  // right half's top. The best place touches only one window.
  const std::vector<Box> others{{208, 28, 430, 764}, {646, 28, 436, 764}, {646, 28, 436, 300}};
  const Box b = place_window(300, 200, kArea, others, 8);
  int covered = 0;
  for (const Box& o : others) covered += overlap_area(b, o) > 0.0f;
  EXPECT_EQ(covered, 1);
  EXPECT_TRUE(inside(b, kArea));
}

TEST(PlaceWindow, AWindowLargerThanTheAreaStartsAtItsTopLeft) {
  EXPECT_EQ(place_window(2000, 2000, kArea, {{208, 28, 100, 100}}, 8), (Box{208, 28, 2000, 2000}));
  // Between overlapping panels (phone size) it still goes somewhere sane.
  const Area squeezed{300, 28, 250, 792};
  const Box b = place_window(200, 100, squeezed, {}, 8);
  EXPECT_EQ(b.x, 300);
  EXPECT_EQ(b.y, 28);
}

TEST(PlaceWindow, WhenItMustCoverAWindowItLeavesItsTitleBarInSight) {
  // The area is full: one window over all of it. The new one goes below
  // that window's title bar rather than on it.
  const std::vector<Box> full{{208, 28, 874, 764}};
  const Box b = place_window(300, 200, kArea, full, 8, 20);
  EXPECT_GE(b.y, 48.0f);
  EXPECT_TRUE(inside(b, kArea));
  // Without title bars to mind it takes the top-left corner.
  EXPECT_EQ(place_window(300, 200, kArea, full, 8), (Box{208, 28, 300, 200}));
}

TEST(MakeWay, AWindowThatGrewKeepsItsPlaceAndTheOneItCoversMoves) {
  // A page placed first, a second one below it; the first then gained rows
  // and reaches over the second.
  const Box grown{208, 28, 330, 520};
  const Box below{208, 150, 300, 130};
  const auto boxes = make_way({}, {grown, below}, kArea, 8);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], grown);
  EXPECT_EQ(overlap_area(boxes[0], boxes[1]), 0.0f);
  EXPECT_TRUE(inside(boxes[1], kArea));
  // Nothing to make way for: nobody moves.
  const std::vector<Box> apart{{208, 28, 300, 200}, {600, 28, 300, 200}};
  EXPECT_EQ(make_way({}, apart, kArea, 8), apart);
}

TEST(MakeWay, AWindowMovesOnlyWhereItCoversFewer) {
  // The area is full: moving would cover as many, so it stays.
  const std::vector<Box> fixed{{208, 28, 874, 764}};
  const Box placed{300, 100, 200, 100};
  EXPECT_EQ(make_way(fixed, {placed}, kArea, 8), std::vector<Box>{placed});
  // A window the user placed stays where it is; the placed one goes aside.
  const std::vector<Box> users{{208, 28, 400, 400}};
  const auto boxes = make_way(users, {{300, 100, 200, 100}}, kArea, 8);
  EXPECT_EQ(overlap_area(boxes[0], users[0]), 0.0f);
}

TEST(MakeWay, AWindowMovesOffATitleBarEvenWhereItCoversAsMany) {
  // A grown window covers the whole area; the later one lies on its title
  // bar and moves below it, though it covers that window there too.
  const Box grown{208, 28, 874, 764};
  const Box on_title{400, 30, 200, 100};
  const auto boxes = make_way({}, {grown, on_title}, kArea, 8, 20);
  EXPECT_EQ(boxes[0], grown);
  EXPECT_GE(boxes[1].y, 48.0f);
  // Not minding title bars, nothing better is found: it stays.
  EXPECT_EQ(make_way({}, {grown, on_title}, kArea, 8)[1], on_title);
}

TEST(TitleBarStacking, WindowsStandHigherOnesBehindWhenATitleBarIsHidden) {
  using Order = std::vector<std::size_t>;
  struct Case {
    const char* name;
    std::vector<Box> back_to_front;
    bool hidden;
    Order order;
  };
  const Case cases[] = {
      {"apart", {{208, 28, 300, 200}, {600, 28, 300, 200}}, false, {0, 1}},
      {"the one in front lower down", {{208, 28, 300, 200}, {208, 60, 300, 200}}, false, {0, 1}},
      {"a lower one behind covers nothing", {{208, 60, 300, 200}, {600, 28, 300, 200}}, false, {0, 1}},
      {"the one in front on the other's title bar", {{208, 60, 300, 200}, {208, 28, 300, 200}}, true, {1, 0}},
      {"three, the front one highest",
       {{208, 200, 300, 200}, {208, 120, 300, 200}, {208, 28, 300, 400}},
       true,
       {2, 1, 0}},
      {"level title bars keep their order", {{208, 28, 300, 200}, {300, 28, 300, 200}}, true, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hides_a_title_bar(c.back_to_front, 20), c.hidden);
    EXPECT_EQ(title_bar_stacking(c.back_to_front, 20), c.order);
  }
}

TEST(LayOutWindows, RowsWithoutOverlapWhereTheyFit) {
  const std::vector<std::pair<float, float>> sizes{{400, 300}, {300, 200}, {350, 250}, {500, 300}, {200, 100}};
  const auto boxes = lay_out_windows(sizes, kArea, 8, 20);
  ASSERT_EQ(boxes.size(), sizes.size());
  EXPECT_EQ(overlaps(boxes), 0);
  for (const Box& b : boxes) EXPECT_TRUE(inside(b, kArea));
  EXPECT_EQ(boxes[0], (Box{208, 28, 400, 300}));
  EXPECT_EQ(boxes[1], (Box{616, 28, 300, 200}));
  EXPECT_EQ(boxes[2].x, 208);  // a new row under the tallest of the first
  EXPECT_EQ(boxes[2].y, 336);
}

// The title bar of every window lies inside the area and under no window
// after it (stacked above it).
void expect_title_bars_in_sight(const std::vector<Box>& boxes, const Area& area, float title_h) {
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const Box title{boxes[k].x, boxes[k].y, boxes[k].w, title_h};
    EXPECT_TRUE(inside(title, area)) << "window " << k;
    for (std::size_t above = k + 1; above < boxes.size(); ++above)
      EXPECT_EQ(overlap_area(title, boxes[above]), 0.0f) << "title bar of " << k << " under " << above;
  }
}

TEST(LayOutWindows, WhatDoesNotFitStandsInACascadeWithEveryTitleBarInSight) {
  using Sizes = std::vector<std::pair<float, float>>;
  // Scale 2 in a 1280 x 1000 window: 484 pixels between the panels.
  const Area narrow{416, 56, 900, 992};
  struct Case {
    const char* name;
    Sizes sizes;
    Area area;
    float title_h;
  };
  const Case cases[] = {
      {"one too many", {{400, 300}, {400, 300}, {400, 300}, {400, 300}, {600, 500}}, kArea, 20},
      {"eight that do not fit", Sizes(8, {400, 400}), kArea, 20},
      {"five pages at scale 2", {{1120, 320}, {1440, 720}, {346, 544}, {304, 152}, {616, 208}}, narrow, 40},
      {"an area too short for a title bar each", Sizes(6, {300, 200}), Area{208, 28, 500, 120}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto boxes = lay_out_windows(c.sizes, c.area, 8, c.title_h);
    ASSERT_EQ(boxes.size(), c.sizes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // At the area's left edge, one below the other, inside the area:
      // narrowed and shortened where needed, never over a panel.
      EXPECT_EQ(boxes[i].x, c.area.x0);
      if (i > 0) {
        EXPECT_GT(boxes[i].y, boxes[i - 1].y);
      }
      EXPECT_TRUE(inside(boxes[i], c.area)) << i;
    }
    if (c.area.y1 - c.area.y0 >= c.title_h * static_cast<float>(c.sizes.size())) {
      expect_title_bars_in_sight(boxes, c.area, c.title_h);
    } else {
      // No room for a title bar each: they share what there is.
      EXPECT_LE(boxes.back().y + c.title_h, c.area.y1);
    }
  }
}

TEST(LayOutWindows, AWindowLargerThanTheAreaIsCutToIt) {
  EXPECT_EQ(lay_out_windows({{3000, 3000}}, kArea, 8, 20), std::vector<Box>{(Box{208, 28, 874, 764})});
  const auto boxes = lay_out_windows({{3000, 100}, {200, 100}}, kArea, 8, 20);
  EXPECT_EQ(boxes[0], (Box{208, 28, 874, 100}));
  EXPECT_EQ(boxes[1], (Box{208, 136, 200, 100}));
}

TEST(Fits, InsideTheAreaGiveOrTakeTheSlack) {
  const Area a{100, 20, 500, 400};
  struct Case {
    Box box;
    bool fits;
  };
  const Case cases[] = {
      {{100, 20, 400, 380}, true},  // exactly the area
      {{200, 100, 100, 100}, true},
      {{99, 20, 100, 100}, true},   // a pixel of rounding
      {{98, 20, 100, 100}, false},  // over the left panel
      {{401, 20, 100, 100}, true},
      {{402, 20, 100, 100}, false},  // over the right panel
      {{200, 18, 100, 100}, false},  // over the menu bar
      {{200, 302, 100, 100}, false},  // past the bottom
      {{100, 20, 402, 100}, false},  // wider than the area
  };
  for (const Case& c : cases) EXPECT_EQ(fits(c.box, a, 1.0f), c.fits) << c.box.x << "," << c.box.y << " " << c.box.w;
}

TEST(OffThePanels, MovedSidewaysAndNarrowedOnlyWhenItReachesOverAPanel) {
  const Area gap{200, 20, 900, 800};   // between the panels
  const Area area{208, 28, 892, 792};  // inset by the padding
  struct Case {
    const char* name;
    Box box;
    Area gap, area;
    float min_w;
    Box expected;
  };
  const Case cases[] = {
      {"between the panels", {300, 100, 300, 200}, gap, area, 32, {300, 100, 300, 200}},
      {"flush with both panels", {200, 100, 700, 200}, gap, area, 32, {200, 100, 700, 200}},
      {"half a pixel over", {199.5f, 100, 300, 200}, gap, area, 32, {199.5f, 100, 300, 200}},
      {"over the left panel", {150, 100, 300, 200}, gap, area, 32, {208, 100, 300, 200}},
      {"over the right panel", {700, 100, 300, 200}, gap, area, 32, {592, 100, 300, 200}},
      {"past the window's right edge", {1200, 500, 300, 200}, gap, area, 32, {592, 500, 300, 200}},
      {"wider than the room", {250, 100, 1440, 720}, gap, area, 32, {208, 100, 684, 720}},
      {"below the bottom: not a panel", {300, 900, 300, 200}, gap, area, 32, {300, 900, 300, 200}},
      {"the padding leaves too little: the gap", {100, 100, 300, 200}, Area{200, 20, 240, 800},
       Area{208, 28, 232, 792}, 32, {200, 100, 40, 200}},
      {"the panels leave no room", {100, 100, 300, 200}, Area{300, 20, 310, 800}, Area{308, 28, 302, 792}, 32,
       {100, 100, 300, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Box b = off_the_panels(c.box, c.area, c.gap, c.min_w);
    EXPECT_EQ(b, c.expected) << b.x << "," << b.y << " " << b.w << "x" << b.h;
  }
}

}  // namespace
}  // namespace tq::ui
