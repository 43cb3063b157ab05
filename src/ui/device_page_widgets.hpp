#pragma once
// Drawing helpers of the device pages (ImGui only, no decisions).
#include <string>
#include <string_view>

namespace tq::ui {

// Call before the page window is begun: the window keeps at least the size
// its body took in the last frame, so entries that arrive after it first
// appeared are not cut off (it has no scroll area), though never wider than
// the room between the side panels. The user may still make it larger.
void grow_to_content(std::string_view title);

}  // namespace tq::ui
