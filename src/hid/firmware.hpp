#pragma once
// The firmware write: start command, the body in 64-byte chunks, end command
// with the body checksum, with the pauses of "./upgrade_config.toml".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hid/support_config.hpp"
#include "hid/tq_device.hpp"
#include "runtime/lazy.hpp"
#include "runtime/unbounded.hpp"

namespace tq {

struct UpgradeConfig {
  std::uint32_t before_start_delay = 0;
  std::uint32_t start_delay = 0;
  std::uint32_t per_delay = 0;
  std::uint32_t end_delay = 0;
  bool operator==(const UpgradeConfig&) const = default;
};

inline constexpr std::string_view UPGRADE_CONFIG_PATH = "./upgrade_config.toml";

UpgradeConfig parse_upgrade_config(std::string_view text, std::string_view file);
UpgradeConfig load_upgrade_config(const std::filesystem::path& path = std::string(UPGRADE_CONFIG_PATH));

extern rt::Lazy<UpgradeConfig> UPGRADE_CONFIG;

inline constexpr std::size_t FIRMWARE_SKIP = 0x10000;  // bytes at the start of a file never sent
inline constexpr std::size_t CHUNK_LEN = 64;
// The start and end commands carry the chunk count in 16 bits and the body
// length in 24 bits; bodies beyond either are refused.
inline constexpr std::size_t MAX_CHUNKS = 0xFFFF;
inline constexpr std::size_t MAX_BODY_LEN = 0xFFFFFF;

std::size_t chunk_count(std::size_t body_len);
std::uint32_t body_checksum(const std::uint8_t* body, std::size_t len);
std::vector<std::uint8_t> firmware_start_cmd(std::size_t chunks, std::size_t body_len);
std::vector<std::uint8_t> firmware_end_cmd(std::size_t chunks, std::uint32_t sum, std::size_t body_len);
// body_len / 1024 in single precision, shortest round-trip, no exponent.
std::string firmware_size_text(std::size_t body_len);

// A failed firmware write (unreadable, short or oversized file).
class FirmwareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every check a write of the file at `path` makes before it sends anything:
// UPGRADE_CONFIG loads (a failed load stays failed), and the file opens, is a
// regular file, holds the skipped head and a body the start and end commands
// can carry. Throws the error the write would stop with. Blocks on the file:
// run it off the runtime's workers.
void check_firmware_write(const std::string& path);

// Firmware writes under way in the process; a write counts from its start
// until it ends, whether it finished or failed.
std::size_t running_firmware_writes();

namespace tq_device {

// Writes the file at `path` to a boot-mode device, sending fractions of the
// progress; dropping `progress` at the end tells the receiver the write is
// over (1.0 only after a complete write). Every failure throws.
rt::Task<void> write_firmware(std::shared_ptr<TQDevice> device, std::string path,
                              rt::UnboundedSender<float> progress);
// The same with the given pauses in place of UPGRADE_CONFIG.
rt::Task<void> write_firmware_with(UpgradeConfig config, std::shared_ptr<TQDevice> device, std::string path,
                                   rt::UnboundedSender<float> progress);

}  // namespace tq_device
}  // namespace tq
