#include "ui/placement.hpp"

#include <gtest/gtest.h>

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

TEST(LayOutWindows, RowsWithoutOverlapWhereTheyFit) {
  const std::vector<std::pair<float, float>> sizes{{400, 300}, {300, 200}, {350, 250}, {500, 300}, {200, 100}};
  const auto boxes = lay_out_windows(sizes, kArea, 8);
  ASSERT_EQ(boxes.size(), sizes.size());
  EXPECT_EQ(overlaps(boxes), 0);
  for (const Box& b : boxes) EXPECT_TRUE(inside(b, kArea));
  EXPECT_EQ(boxes[0], (Box{208, 28, 400, 300}));
  EXPECT_EQ(boxes[1], (Box{616, 28, 300, 200}));
  EXPECT_EQ(boxes[2].x, 208);  // a new row under the tallest of the first
  EXPECT_EQ(boxes[2].y, 336);
}

TEST(LayOutWindows, WhatDoesNotFitIsPlacedOverTheFewest) {
  std::vector<std::pair<float, float>> sizes(8, {400, 400});
  const auto boxes = lay_out_windows(sizes, kArea, 8);
  // One row of two fits; the rest lie inside the area, the third over one
  // window only.
  EXPECT_EQ(boxes[1], (Box{616, 28, 400, 400}));
  EXPECT_EQ(overlaps({boxes[0], boxes[1], boxes[2]}), 1);
  for (const Box& b : boxes) EXPECT_TRUE(inside(b, kArea));
}

}  // namespace
}  // namespace tq::ui
