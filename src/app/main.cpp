// The entry point: the runtime, then the window until it closes.
#include "app/program.hpp"
#include "platform/runner.hpp"

int main() { return tq::app::program_main(&tq::platform::run_native); }
