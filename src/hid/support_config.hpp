#pragma once
// The support file ("./support_config.toml"), the record of one supported
// device and the matching rule that turns an enumeration into such records.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/lazy.hpp"

struct hid_device_info;

namespace tq {

struct SupportDev {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t usage = 0;
  std::uint16_t usage_page = 0;
  std::int32_t interface_number = 0;
  bool operator==(const SupportDev&) const = default;
};

struct SupportDevList {
  std::vector<SupportDev> support;
  std::vector<SupportDev> boot;
  bool operator==(const SupportDevList&) const = default;
};

// A configuration file that cannot be read or breaks a rule; what() names
// the file and the fault.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view SUPPORT_CONFIG_PATH = "./support_config.toml";

// Parses the text of a support file; `file` only names it in errors.
SupportDevList parse_support_config(std::string_view text, std::string_view file);
// Reads and parses the file (the production default: the working folder's).
SupportDevList load_support_config(const std::filesystem::path& path = std::string(SUPPORT_CONFIG_PATH));

// The process-wide lists. Readers take `lock` shared while they use them.
struct SupportDevListHolder {
  explicit SupportDevListHolder(SupportDevList l) : list(std::move(l)) {}
  mutable std::shared_mutex lock;
  SupportDevList list;
};
extern rt::Lazy<SupportDevListHolder> SUPPORT_DEV_LIST;

enum class DevType : std::uint8_t { VKTDev = 0, VKTBoot = 1 };

// A copy of hidapi's enumeration record that owns its strings.
struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::wstring> serial_number;
  std::uint16_t release_number = 0;
  std::optional<std::wstring> manufacturer_string;
  std::optional<std::wstring> product_string;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::int32_t interface_number = 0;

  static HidDeviceInfo from_hidapi(const hid_device_info& d);
  bool operator==(const HidDeviceInfo&) const = default;
};

struct TQDeviceInfo {
  HidDeviceInfo device_info;
  DevType dev_type = DevType::VKTDev;
  std::optional<std::uint32_t> test;

  TQDeviceInfo clone() const { return *this; }
  bool operator==(const TQDeviceInfo&) const = default;
};

// Debug texts: "VKTDev" / "VKTBoot";
// "HidDeviceInfo { vendor_id: V, product_id: P }";
// "TQDeviceInfo { device_info: ..., dev_type: ..., test: None }".
std::string debug_text(DevType t);
std::string debug_text(const HidDeviceInfo& d);
std::string debug_text(const TQDeviceInfo& d);
std::ostream& operator<<(std::ostream& os, DevType t);
std::ostream& operator<<(std::ostream& os, const TQDeviceInfo& d);

// The supported devices of one enumeration, in enumeration order. `entries`
// are all support entries followed by all boot entries.
std::vector<TQDeviceInfo> filter_supported_devices(const std::vector<HidDeviceInfo>& enumeration,
                                                   const std::vector<SupportDev>& entries,
                                                   const std::vector<SupportDev>& boot);
// Walks hidapi's enumeration list (may be null).
std::vector<HidDeviceInfo> copy_enumeration(const hid_device_info* first);

// Copies of the records of `a` whose path occurs in no record of `b`.
std::vector<TQDeviceInfo> devices_not_in(const std::vector<TQDeviceInfo>& a, const std::vector<TQDeviceInfo>& b);

}  // namespace tq
