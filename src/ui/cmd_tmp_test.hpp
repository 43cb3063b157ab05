#pragma once
// "🐛 CMD Tmp Test": per listed device a delay field, the mode radios and the
// buttons that run the test pattern or the echo test once or in a loop.
#include <cstdint>
#include <memory>
#include <string_view>

#include "data_source/device_list.hpp"
#include "data_source/test24.hpp"
#include "ui/page_windows.hpp"

namespace tq::ui {

inline constexpr std::string_view kCmdTmpTestTitle = "🐛 CMD Tmp Test";

// What one entry's rows show.
struct Test24RowView {
  bool delay_error = false;      // the delay does not parse: its text in the error colour
  bool mini21_selected = false;  // mode 1
  bool echo64_selected = false;  // mode 0
};
Test24RowView test24_row_view(const test24::Test24Entry& entry);

enum class Test24Click { None, Send, LoopAlways, StopLoop };
// A click of one of the row's buttons (list locked by the caller).
void apply_click(test24::Test24Entry& entry, Test24Click click);

// The colour of a text that cannot be used as it stands.
struct Rgba {
  float r, g, b, a;
};
inline constexpr Rgba kErrorColour{1.0f, 0.0f, 0.0f, 1.0f};

class CmdTmpTestPage final : public Page {
 public:
  // Starts the page's device-list source (inside the runtime).
  CmdTmpTestPage();
  std::string_view name() const override { return kCmdTmpTestTitle; }
  void show(bool& open) override;
  // The window's body over the locked list.
  void ui();
  device_list::DeviceListSource<test24::Test24Entry>& source() { return *source_; }

 private:
  std::unique_ptr<device_list::DeviceListSource<test24::Test24Entry>> source_;
};

}  // namespace tq::ui
