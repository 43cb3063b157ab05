/*
 * Reads the support file into a list of supported entries and a list of boot entries, keeps them
 * for the process in SUPPORT_DEV_LIST, and turns hidapi enumerations into owned records filtered
 * by those lists. Parsing runs from parse_support_config to parse_list for each key and
 * parse_entry for each table. Every field goes through toml_util::get_int, so a missing key, a
 * wrong type or an out-of-range value throws ConfigError naming the file and the entry.
 * copy_enumeration copies hidapi's linked list, filter_supported_devices keeps the matching
 * records, and devices_not_in compares two results by path.
 */
#include "hid/support_config.hpp"

#include <hidapi.h>

#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>

#include "hid/toml_util.hpp"

namespace tq {

namespace {

// Each field must be present, an integer, and fit its type. For example vid = 70000 fails because
// 70000 > 65535. The message carries `where` as a prefix, such as "support[2]: ".
SupportDev parse_entry(const toml::table& t, std::string_view file, const std::string& where) {
  SupportDev d;
  d.vid = toml_util::get_int<std::uint16_t>(t, "vid", file, where);
  d.pid = toml_util::get_int<std::uint16_t>(t, "pid", file, where);
  d.usage = toml_util::get_int<std::uint16_t>(t, "usage", file, where);
  d.usage_page = toml_util::get_int<std::uint16_t>(t, "usage_page", file, where);
  d.interface_number = toml_util::get_int<std::int32_t>(t, "interface_number", file, where);
  return d;
}

// The key must exist and hold an array; an empty array gives an empty list. Each element must be a
// table, and errors name it as key[i], such as "boot[0]".
std::vector<SupportDev> parse_list(const toml::table& top, std::string_view key, std::string_view file) {
  const toml::node* n = top.get(key);
  if (!n) toml_util::fail(file, "missing key `" + std::string(key) + "`");
  const toml::array* arr = n->as_array();
  if (!arr) toml_util::fail(file, "`" + std::string(key) + "` must be an array of tables");
  std::vector<SupportDev> out;
  for (std::size_t i = 0; i < arr->size(); ++i) {
    std::string where = std::string(key) + "[" + std::to_string(i) + "]";
    // The index is below size(), so get(i) returns a node; only its kind is checked.
    const toml::table* t = arr->get(i)->as_table();
    if (!t) toml_util::fail(file, where + " must be a table");
    out.push_back(parse_entry(*t, file, where));
  }
  return out;
}

// The narrow form of the path names the file in every error message.
std::string narrow_path(const std::filesystem::path& p) { return p.string(); }

}  // namespace

SupportDevList parse_support_config(std::string_view text, std::string_view file) {
  toml::table top = toml_util::parse(text, file);
  SupportDevList l;
  // Both keys are required; "support" is parsed first, so its faults are reported before any in
  // "boot".
  l.support = parse_list(top, "support", file);
  l.boot = parse_list(top, "boot", file);
  return l;
}

SupportDevList load_support_config(const std::filesystem::path& path) {
  std::string name = narrow_path(path);
  return parse_support_config(toml_util::read_file(path, name), name);
}

// The initializer reads the file at the default path; the first access to the list is what reads
// it.
rt::Lazy<SupportDevListHolder> SUPPORT_DEV_LIST([] { return new SupportDevListHolder(load_support_config()); });

namespace {
// A null hidapi string becomes nullopt rather than an empty string, so an absent string stays
// distinct from an empty one.
std::optional<std::wstring> wide(const wchar_t* s) {
  if (!s) return std::nullopt;
  return std::wstring(s);
}
}  // namespace

HidDeviceInfo HidDeviceInfo::from_hidapi(const hid_device_info& d) {
  HidDeviceInfo h;
  // A null path is stored as an empty string.
  h.path = d.path ? d.path : "";
  h.vendor_id = d.vendor_id;
  h.product_id = d.product_id;
  h.serial_number = wide(d.serial_number);
  h.release_number = d.release_number;
  h.manufacturer_string = wide(d.manufacturer_string);
  h.product_string = wide(d.product_string);
  h.usage_page = d.usage_page;
  h.usage = d.usage;
  h.interface_number = d.interface_number;
  return h;
}

std::string debug_text(DevType t) { return t == DevType::VKTBoot ? "VKTBoot" : "VKTDev"; }

std::string debug_text(const HidDeviceInfo& d) {
  return "HidDeviceInfo { vendor_id: " + std::to_string(d.vendor_id) +
         ", product_id: " + std::to_string(d.product_id) + " }";
}

std::string debug_text(const TQDeviceInfo& d) {
  std::string test = d.test ? "Some(" + std::to_string(*d.test) + ")" : "None";
  return "TQDeviceInfo { device_info: " + debug_text(d.device_info) + ", dev_type: " + debug_text(d.dev_type) +
         ", test: " + test + " }";
}

std::ostream& operator<<(std::ostream& os, DevType t) { return os << debug_text(t); }
std::ostream& operator<<(std::ostream& os, const TQDeviceInfo& d) { return os << debug_text(d); }

// A device is kept only when one support entry matches all five fields together. It is then marked
// VKTBoot if any boot entry has the same pid, whatever the other fields are. For example, a device
// matching a support entry with pid 0x1234, while "boot" holds pid 0x1234, becomes VKTBoot. test
// starts unset.
std::vector<TQDeviceInfo> filter_supported_devices(const std::vector<HidDeviceInfo>& enumeration,
                                                   const std::vector<SupportDev>& entries,
                                                   const std::vector<SupportDev>& boot) {
  std::vector<TQDeviceInfo> out;
  for (const auto& d : enumeration) {
    bool matched = false;
    for (const auto& e : entries) {
      if (e.vid == d.vendor_id && e.pid == d.product_id && e.usage == d.usage && e.usage_page == d.usage_page &&
          e.interface_number == d.interface_number) {
        matched = true;
        break;
      }
    }
    if (!matched) continue;
    bool is_boot = false;
    for (const auto& b : boot) {
      if (b.pid == d.product_id) {
        is_boot = true;
        break;
      }
    }
    out.push_back(TQDeviceInfo{d, is_boot ? DevType::VKTBoot : DevType::VKTDev, std::nullopt});
  }
  return out;
}

std::vector<HidDeviceInfo> copy_enumeration(const hid_device_info* first) {
  std::vector<HidDeviceInfo> out;
  for (auto* d = first; d; d = d->next) out.push_back(HidDeviceInfo::from_hidapi(*d));
  return out;
}

// Only the path is compared, so a record of `a` with a path found in `b` is dropped even when its
// other fields differ. Duplicates within `a` are each kept.
std::vector<TQDeviceInfo> devices_not_in(const std::vector<TQDeviceInfo>& a, const std::vector<TQDeviceInfo>& b) {
  std::vector<TQDeviceInfo> out;
  for (const auto& x : a) {
    bool found = false;
    for (const auto& y : b) {
      if (y.device_info.path == x.device_info.path) {
        found = true;
        break;
      }
    }
    if (!found) out.push_back(x.clone());
  }
  return out;
}

}  // namespace tq
