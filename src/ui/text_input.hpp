#pragma once
// A single-line text field bound to a std::string.
#include <string>

namespace tq::ui {

// True when the text was edited in this frame.
bool input_text(const char* label, std::string& text);

}  // namespace tq::ui
