#pragma once
// Single-line text fields bound to a std::string, for the service pages.
#include <string>

namespace tq::ui {

// `masked` shows every character as "*" (and copying is off).
bool text_field(const char* id, std::string& text, bool masked = false);

}  // namespace tq::ui
