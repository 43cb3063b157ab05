#pragma once
// Where the test program drew its windows and widgets, for tests that aim
// at a button as a person does (by its drawn rectangle, not by offsets).
//
// With TAVREL_SIM_LAYOUT=<file> the program rewrites <file> (atomically,
// whenever the picture changed) after each frame, one line per window drawn
// in that frame and per labelled widget in it, fields separated by tabs,
// rectangles in the window's pixels (x y w h):
//   frame   <n>
//   window  <name>  <x> <y> <w> <h>  <title bar x y w h, or 0 0 0 0>
//   item    <window name>  <label>  <x> <y> <w> <h>  <visible x y w h>
// Names and labels are ImGui's, "##" suffixes included; a tab or line break
// in them is written as a blank. "visible" is the part inside the window's
// clip rectangle (w or h 0 when the item is scrolled or clipped away). A
// window not drawn in that frame (hidden while it is moved or measured) is
// left out with its widgets.
#include <memory>
#include <string>

#include "platform/app.hpp"

namespace tq::sim {

// `app` with the report written to `path` after each frame.
std::unique_ptr<platform::App> with_layout_report(std::unique_ptr<platform::App> app, std::string path);

}  // namespace tq::sim
