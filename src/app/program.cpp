#include "app/program.hpp"

#include <exception>
#include <string>

#include "app/egui_app.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace tq::app {

int async_main(const RunNative& run_native) {
  register_page_types();
  platform::NativeOptions options;
  options.transparent = true;
  // A missing or bad page selection file stops the program here, before any
  // window exists.
  auto app = EguiApp::make_default();
  return run_native(std::move(app), options);
}

int program_main(const RunNative& run_native) {
  std::unique_ptr<rt::Runtime> runtime;
  try {
    runtime = rt::Runtime::build();
  } catch (const std::exception& e) {
    rt::err_line(std::string("Failed building the Runtime: ") + e.what());
    return 1;
  }
  int status = 0;
  try {
    // On this (the main) thread, with the runtime current: the pages and the
    // user's actions may spawn tasks.
    status = async_main(run_native);
  } catch (const std::exception& e) {
    rt::err_line(e.what());
    status = 1;
  }
  runtime->shutdown();
  return status;
}

}  // namespace tq::app
