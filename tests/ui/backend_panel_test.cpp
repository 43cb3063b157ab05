/*
 * Tests the frame history behind the backend panel and the texts, scale rules and graph mapping
 * drawn from it, with hand-picked times and CPU figures worked out below.
 */
#include "ui/backend_panel.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tq::ui {
namespace {

TEST(FrameHistory, NewestSampleGetsThePreviousFramesCpuTime) {
  FrameHistory h;
  h.on_new_frame(0.0, 0.0f);
  h.on_new_frame(0.1, 0.004f);
  h.on_new_frame(0.2, 0.006f);
  ASSERT_EQ(h.samples().size(), 3u);
  // A frame's CPU figure belongs to the frame before: 0.004 replaces the first sample's 0, and the
  // newest sample carries the last figure until the next frame corrects it.
  EXPECT_EQ(h.samples()[0].second, 0.004f);  // corrected one frame later
  EXPECT_EQ(h.samples()[1].second, 0.006f);
  EXPECT_EQ(h.samples()[2].second, 0.006f);
  EXPECT_EQ(h.total_count(), 3u);
}

TEST(FrameHistory, DropsByAgeOnlyWhenASampleIsAdded) {
  FrameHistory h;
  for (int i = 0; i < 10; ++i) h.on_new_frame(i * 0.01, 0.001f);
  EXPECT_EQ(h.samples().size(), 10u);
  // Two seconds without frames: the next one leaves only itself.
  h.on_new_frame(2.09, 0.003f);
  ASSERT_EQ(h.samples().size(), 1u);
  EXPECT_EQ(h.total_count(), 11u);
  EXPECT_NEAR(h.mean_frame_time(), 0.003f, 1e-9);
  // A sample exactly one second old stays.
  h.on_new_frame(3.09, 0.001f);
  EXPECT_EQ(h.samples().size(), 2u);
}

TEST(FrameHistory, KeepsAtMost300Samples) {
  FrameHistory h;
  // 400 samples span 0.399 s, inside the age limit, so only the cap of 300 drops the first 100,
  // leaving 0.100 in front.
  for (int i = 0; i < 400; ++i) h.on_new_frame(i * 0.001, 0.001f);
  EXPECT_EQ(h.samples().size(), 300u);
  EXPECT_DOUBLE_EQ(h.samples().front().first, 0.100);
  EXPECT_EQ(h.total_count(), 400u);
}

TEST(FrameHistory, RateAndMean) {
  FrameHistory h;
  EXPECT_TRUE(std::isinf(h.fps()));
  EXPECT_EQ(h.mean_frame_time(), 0.0f);
  h.on_new_frame(0.5, 0.002f);
  EXPECT_TRUE(std::isinf(h.fps()));
  h.on_new_frame(0.525, 0.002f);
  h.on_new_frame(0.55, 0.004f);
  // Two intervals over 0.05 s give 40 frames per second; a single sample gives inf.
  EXPECT_NEAR(h.fps(), 40.0f, 1e-3);
  EXPECT_NEAR(h.mean_frame_time(), (0.002f + 0.004f + 0.004f) / 3, 1e-9);
}

TEST(BackendTexts, ModeLinesAndFigures) {
  FrameHistory h;
  EXPECT_EQ(run_mode_text(RunMode::Continuous, h), "Repainting the UI each frame. FPS: inf");
  h.on_new_frame(1.0, 0.0f);
  EXPECT_EQ(run_mode_text(RunMode::Continuous, h), "Repainting the UI each frame. FPS: inf");
  // 0.016 s between frames gives 62.5 FPS; both samples hold 0.00125 s, shown as 1.25 ms.
  h.on_new_frame(1.016, 0.00125f);
  EXPECT_EQ(run_mode_text(RunMode::Continuous, h), "Repainting the UI each frame. FPS: 62.5");
  EXPECT_EQ(run_mode_text(RunMode::Reactive, h), "Only running UI code when there are animations or input");
  EXPECT_EQ(total_frames_text(h), "Total frames painted: 2");
  EXPECT_EQ(mean_cpu_text(h), "Mean CPU usage: 1.25 ms / frame");
  EXPECT_EQ(mean_cpu_text(FrameHistory{}), "Mean CPU usage: 0.00 ms / frame");
  EXPECT_EQ(run_mode_hover(RunMode::Continuous), "Repaint everything each frame");
  EXPECT_EQ(run_mode_hover(RunMode::Reactive), "Repaint when there are animations or input (e.g. mouse movement)");
}

TEST(BackendTexts, ScaleRow) {
  EXPECT_EQ(reset_scale_hover(1.5f), "Reset scale to native value (1.5)");
  EXPECT_EQ(reset_scale_hover(2.0f), "Reset scale to native value (2.0)");
  EXPECT_FALSE(reset_scale_enabled(1.5f, 1.5f));
  EXPECT_TRUE(reset_scale_enabled(1.0f, 1.5f));
  EXPECT_EQ(initial_scale(1.25f, 2.0f), 1.25f);
  EXPECT_EQ(initial_scale(std::nullopt, 2.0f), 2.0f);
  // Scales are clamped to 0.5..5; NaN falls back to the second argument.
  EXPECT_EQ(applicable_scale(9.0f, 1.0f), 5.0f);
  EXPECT_EQ(applicable_scale(0.1f, 1.0f), 0.5f);
  EXPECT_EQ(applicable_scale(NAN, 1.5f), 1.5f);
  EXPECT_EQ(applicable_scale(1.25f, 1.5f), 1.25f);
}

TEST(BackendGraph, MapsAgeAndCpuIntoTheInnerRectangle) {
  FrameHistory h;
  h.on_new_frame(9.0, 0.0f);     // age 1 s: left edge
  h.on_new_frame(9.5, 0.005f);   // corrects the first to 5 ms
  h.on_new_frame(10.0, 0.02f);   // corrects the second to 20 ms; itself 20 ms
  // Inner rectangle x 10..110, y 20..120 at time 10.0: 100 px span 1 s of age and 10 ms of CPU, so
  // 5 ms lands at 120 - 50 = 70 and the 9.5 s sample at x 60.
  const GraphMap map{10.0f, 20.0f, 110.0f, 120.0f, 10.0};
  const auto lines = graph_lines(h, map);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FLOAT_EQ(lines[0].from.x, 10.0f);
  EXPECT_FLOAT_EQ(lines[0].from.y, 120.0f);
  EXPECT_FLOAT_EQ(lines[0].to.y, 70.0f);  // 5 ms: half way up
  EXPECT_TRUE(lines[0].circle);
  EXPECT_FLOAT_EQ(lines[1].to.x, 60.0f);
  EXPECT_FLOAT_EQ(lines[1].to.y, 20.0f);  // 20 ms sits at the top
  EXPECT_FALSE(lines[1].circle);
  EXPECT_FLOAT_EQ(lines[2].to.x, 110.0f);
  // Exactly 10 ms: at the top, no circle.
  EXPECT_FALSE(map.sample_line(10.0, 0.010f).circle);

  EXPECT_EQ(map.hover_text(120.0f), "0.0 ms");
  EXPECT_EQ(map.hover_text(20.0f), "10.0 ms");
  // 25 px above the bottom: 25 / 100 * 10 ms = 2.5 ms.
  EXPECT_EQ(map.hover_text(95.0f), "2.5 ms");
  EXPECT_TRUE(map.contains(10.0f, 20.0f));
  EXPECT_FALSE(map.contains(9.0f, 50.0f));
}

TEST(BackendScale, InputCarriesTheScaleOnTheFirstFrameAndAfterAChange) {
  BackendPanel p;
  p.note_native_scale(1.5f);
  // True on the first note and after each change of the native scale, false when it repeats.
  EXPECT_TRUE(p.input_carries_scale());
  p.note_native_scale(1.5f);
  EXPECT_FALSE(p.input_carries_scale());
  p.note_native_scale(2.0f);
  EXPECT_TRUE(p.input_carries_scale());
  p.note_native_scale(2.0f);
  EXPECT_FALSE(p.input_carries_scale());
}

}  // namespace
}  // namespace tq::ui
