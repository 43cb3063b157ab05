#pragma once
// The receiver test: every device that is not in boot mode gets, after the
// wait of "./rec24test_config.toml", the receiver-test command; the devices
// that accepted it are listed by their record.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data_source/device_list.hpp"
#include "hid/support_config.hpp"
#include "hid/tq_device.hpp"
#include "runtime/lazy.hpp"
#include "runtime/runtime.hpp"

namespace tq::rec24test_mode {

struct Rec24TestConfig {
  std::uint64_t before_time = 0;  // milliseconds before the command
  bool operator==(const Rec24TestConfig&) const = default;
};

inline constexpr std::string_view REC24TEST_CONFIG_PATH = "./rec24test_config.toml";

// Throws ConfigError naming the file and the fault.
Rec24TestConfig parse_rec24test_config(std::string_view text, std::string_view file);
Rec24TestConfig load_rec24test_config(const std::filesystem::path& path = std::string(REC24TEST_CONFIG_PATH));

// Read once, by the first device that needs it; a failed read stays failed.
extern rt::Lazy<Rec24TestConfig> REC24TEST_CONFIG;

// Boot-mode devices give nothing at once (no configuration read). Others:
// the wait, then the command (no checksum on a receiver, else at byte 8); the
// device's record when the command went out, nothing when it failed. A
// configuration that cannot be read throws.
rt::Task<std::optional<TQDeviceInfo>> device_entry(std::shared_ptr<TQDevice> device);
// The same with the configuration from `config` (called at the same point).
rt::Task<std::optional<TQDeviceInfo>> device_entry_with(std::shared_ptr<TQDevice> device,
                                                        std::function<Rec24TestConfig()> config);

}  // namespace tq::rec24test_mode

template <>
struct tq::device_list::EntryTraits<tq::TQDeviceInfo> {
  static rt::Task<std::optional<TQDeviceInfo>> device_entry(std::shared_ptr<TQDevice> device) {
    return rec24test_mode::device_entry(std::move(device));
  }
  static const std::string& path_of(const TQDeviceInfo& e) { return e.device_info.path; }
};
