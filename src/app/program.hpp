#pragma once
// The program's start-up and stop, with the window runner handed in (the
// real native runner in main, a stand-in in tests).
#include <functional>
#include <memory>

#include "platform/app.hpp"

namespace tq::app {

using RunNative = std::function<int(std::unique_ptr<platform::App>, const platform::NativeOptions&)>;

// Builds the runtime (or stops with "Failed building the Runtime"), runs the
// application body on this thread, shuts the runtime down. Returns the exit
// status: 0 after the window closed, non-zero when the program had to stop
// (one line on standard error says why).
int program_main(const RunNative& run_native);

// The body: page types, the application object (reads the page selection
// file), then the runner with a transparent window.
int async_main(const RunNative& run_native);

}  // namespace tq::app
