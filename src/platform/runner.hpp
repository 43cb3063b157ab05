#pragma once
// The native window runner: a GLFW window with an OpenGL 3 context, Dear
// ImGui, the per-user storage and the frame loop that drives an App.
//
// Environment hooks for benchmarks and end-to-end tests (unset in normal use):
//   TAVREL_BENCH_FRAMES=<n>    quit after n frames of the loop and print one
//                              "frame stats: ..." line on stderr (without
//                              input only Continuous frames get there)
//   TAVREL_BENCH_CONTINUOUS=1  draw frames back to back, as if every frame
//                              requested a repaint
//   TAVREL_FRAME_TRACE=1       one "frame <n> <seconds>" line on stderr per
//                              frame drawn (the warm-up frame is n = 0)
#include <memory>

#include "platform/app.hpp"

namespace tq::platform {

// Runs `app` until its window closes, a frame asks to quit, or SIGINT or
// SIGTERM arrives (handled like the window's close button: the state is
// saved; a second signal ends the process at once); a close that the app
// holds (App::close_held) waits, with frames drawn, until it lets go or a
// second request comes. Returns the process exit status (0, or 1 when no
// window could be opened). The signal handlers are
// installed while the window is open and put back before returning.
// ImGui's coordinates are physical pixels: the runner rasterises the fonts
// and scales the style for Frame::pixels_per_point(); sizes the app gives in
// points are to be multiplied by it. Frame::set_window_size takes points.
// The storage file: $XDG_DATA_HOME (else ~/.local/share)/<app name>/storage.json,
// the app's text under "app", the runner's under "runner.window" (x y w h)
// and "runner.imgui_ini" (ImGui's window settings).
int run_native(std::unique_ptr<App> app, const NativeOptions& opts);

}  // namespace tq::platform
