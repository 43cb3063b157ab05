/*
 * Reads the wait before the receiver-test command from TOML, loaded once through a Lazy.
 * device_entry copies each non-boot device's record, waits, sends the command and returns the copy
 * only if the send succeeded.
 */
#include "data_source/rec24test_mode.hpp"

#include <chrono>

#include "hid/commands.hpp"
#include "hid/toml_util.hpp"

namespace tq::rec24test_mode {

Rec24TestConfig parse_rec24test_config(std::string_view text, std::string_view file) {
  toml::table top = toml_util::parse(text, file);
  const toml::node* n = top.get("before_time");
  if (!n) toml_util::fail(file, "missing key `before_time`");
  const auto* v = n->as_integer();
  if (!v) toml_util::fail(file, "`before_time` must be an integer");
  const std::int64_t x = v->get();
  // This check must come before the cast: -1 cast to uint64 would become 18446744073709551615.
  if (x < 0) toml_util::fail(file, "`before_time` = " + std::to_string(x) + " must not be negative");
  return Rec24TestConfig{static_cast<std::uint64_t>(x)};
}

Rec24TestConfig load_rec24test_config(const std::filesystem::path& path) {
  const std::string name = path.string();
  return parse_rec24test_config(toml_util::read_file(path, name), name);
}

rt::Lazy<Rec24TestConfig> REC24TEST_CONFIG([] { return new Rec24TestConfig(load_rec24test_config()); });

namespace {
// A wait of `ms` milliseconds on the runtime's timer, capped at about ten
// years where the clock would overflow.
rt::Task<void> wait_ms(std::uint64_t ms) {
  // 10·366·24·3600·1000 = 316,224,000,000 ms. The cap keeps the cast to int64 from turning a huge
  // before_time negative.
  constexpr std::uint64_t max_ms = 10ull * 366 * 24 * 3600 * 1000;
  if (ms == 0) co_return;
  co_await rt::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(ms < max_ms ? ms : max_ms)));
}
}  // namespace

rt::Task<std::optional<TQDeviceInfo>> device_entry_with(std::shared_ptr<TQDevice> device,
                                                        std::function<Rec24TestConfig()> config) {
  if (device->info().dev_type == DevType::VKTBoot) co_return std::nullopt;
  // The record is copied here because `device` is moved into the send below.
  TQDeviceInfo copy = device->info().clone();
  // Called only after the boot-mode check, so a boot-mode device never triggers the configuration
  // read. A throw from it is not caught here.
  const Rec24TestConfig c = config();
  co_await wait_ms(c.before_time);
  try {
    co_await tq_device::send_rec24_test_cmd(std::move(device));
  } catch (const HidError&) {
    co_return std::nullopt;
  }
  co_return copy;
}

rt::Task<std::optional<TQDeviceInfo>> device_entry(std::shared_ptr<TQDevice> device) {
  return device_entry_with(std::move(device), [] { return REC24TEST_CONFIG.get(); });
}

}  // namespace tq::rec24test_mode
