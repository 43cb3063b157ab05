#pragma once
// The application object's remembered state: the indented text stored under
// the key "app", its writer and its (lenient) reader.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ui/backend_panel.hpp"

namespace tq::app {

// The stored fields of the application object, in their stored order. The
// page objects, the run mode and the frame history are never stored.
struct SavedState {
  std::set<std::string> open;  // Pages::open
  std::string label = "Hello World!";
  float value = 2.7f;
  ui::BackendPanelState backend_panel;
  bool operator==(const SavedState&) const = default;
};

// The text of a state: CRLF line breaks, four spaces per level, no final
// line break.
std::string write_saved_state(const SavedState& state);

// The text of a new default application object.
std::string default_saved_text();

// The text a first run stores once the backend panel's scale row has run:
// the default text with the chosen scale (the window's native factor).
std::string first_run_saved_text(float pixels_per_point);

// Reads a stored text; empty when the text is rejected (for any reason).
std::optional<SavedState> read_saved_state(std::string_view text);

// A 32-bit float in the shortest plain decimal notation that reads back to
// the same value ("300", "2.7", "NaN", "inf").
std::string plain_float(float v);

// A text in double quotes with the writer's escapes.
std::string quoted_text(std::string_view text);

}  // namespace tq::app
