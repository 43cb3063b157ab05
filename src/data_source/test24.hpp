#pragma once
// The command test's entries: one per listed device that is not in boot
// mode, with the delay text and the mode the page edits, and the tasks that
// run the test pattern or the echo test once or in a loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data_source/device_list.hpp"
#include "hid/support_config.hpp"
#include "hid/tq_device.hpp"
#include "runtime/runtime.hpp"

namespace tq::test24 {

// 1: the test pattern ("mini21"); 0: the echo test ("64"). Any other value
// counts as 1.
inline constexpr std::uint8_t MODE_PATTERN = 1;
inline constexpr std::uint8_t MODE_ECHO = 0;

// The delay text as milliseconds: an optional '+', then one or more digits,
// nothing else, at most 18446744073709551615. nullopt otherwise.
std::optional<std::uint64_t> parse_delay(std::string_view text);

struct Test24Entry {
  TQDeviceInfo info;                  // for removal by path; not shown
  std::shared_ptr<TQDevice> device;   // where the commands go
  device_list::FlagPtr looping = std::make_shared<device_list::Flag>();  // run flag of this entry's loops
  std::string delay_text = "300";
  std::uint8_t mode = MODE_PATTERN;

  // Each starts a detached task with the delay and the mode of this moment
  // and returns at once; false (and nothing started, `looping` unchanged)
  // when the delay text does not parse. Call inside the runtime.
  bool send_once();
  bool loop_always();
  void stop_loop();
};

// Boot-mode devices give nothing; every other device an entry with
// delay "300" and mode 1. Sends nothing.
rt::Task<std::optional<Test24Entry>> device_entry(std::shared_ptr<TQDevice> device);

// One test step: the test pattern (mode not 0) or the echo test (mode 0),
// each with its pause.
rt::Task<void> test_step(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms, std::uint8_t mode);
rt::Task<void> send_once_task(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms, std::uint8_t mode);
// Repeats the step until `looping` reads false after a step (at least one).
rt::Task<void> loop_task(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms, device_list::FlagPtr looping,
                         std::uint8_t mode);

}  // namespace tq::test24

template <>
struct tq::device_list::EntryTraits<tq::test24::Test24Entry> {
  static rt::Task<std::optional<test24::Test24Entry>> device_entry(std::shared_ptr<TQDevice> device) {
    return test24::device_entry(std::move(device));
  }
  static const std::string& path_of(const test24::Test24Entry& e) { return e.info.device_info.path; }
};
