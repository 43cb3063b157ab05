/*
 * Turns an entry's delay text into milliseconds and starts detached test tasks for that entry's
 * device. All loops of one entry share the `looping` flag, so stop_loop ends each of them after
 * its current step.
 */
#include "data_source/test24.hpp"

#include "hid/commands.hpp"

namespace tq::test24 {

std::optional<std::uint64_t> parse_delay(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying. With value 1844674407370955161 and digit 6, the bound
    // (UINT64_MAX-6)/10 = 1844674407370955160 is smaller, so it fails. Digit 5 passes and gives
    // exactly UINT64_MAX.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool Test24Entry::send_once() {
  const auto delay = parse_delay(delay_text);
  if (!delay) return false;
  rt::spawn(send_once_task(device, *delay, mode), "send once");
  return true;
}

bool Test24Entry::loop_always() {
  const auto delay = parse_delay(delay_text);
  if (!delay) return false;
  // The flag is set before spawning, so a stop_loop called right after this returns is seen at the
  // loop's first check.
  looping->set(true);
  rt::spawn(loop_task(device, *delay, looping, mode), "loop always");
  return true;
}

void Test24Entry::stop_loop() { looping->set(false); }

rt::Task<std::optional<Test24Entry>> device_entry(std::shared_ptr<TQDevice> device) {
  if (device->info().dev_type == DevType::VKTBoot) co_return std::nullopt;
  Test24Entry e;
  e.info = device->info().clone();
  e.device = std::move(device);
  co_return e;
}

rt::Task<void> test_step(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms, std::uint8_t mode) {
  // Any mode other than 0 takes the pattern branch.
  if (mode != MODE_ECHO) {
    co_await tq_device::send_test_pattern(std::move(device), delay_ms);
  } else {
    // The comparison's result is only the routine's own report.
    co_await tq_device::echo_test(std::move(device), delay_ms);
  }
}

rt::Task<void> send_once_task(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms, std::uint8_t mode) {
  co_await test_step(std::move(device), delay_ms, mode);
}

rt::Task<void> loop_task(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms, device_list::FlagPtr looping,
                         std::uint8_t mode) {
  do {
    // This is a shared_ptr copy, not a move, because the device is needed again on the next pass.
    co_await test_step(device, delay_ms, mode);
  } while (looping->get());
}

}  // namespace tq::test24
