#pragma once
// Shared strict reading of the device configuration files: every key is
// required, types and ranges are checked, and errors name the file.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "hid/support_config.hpp"

namespace tq::toml_util {

[[noreturn]] inline void fail(std::string_view file, const std::string& fault) {
  throw ConfigError(std::string(file) + ": " + fault);
}

inline std::string read_file(const std::filesystem::path& path, std::string_view name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(name, std::string("cannot read the file: ") + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) fail(name, "cannot read the file");
  return ss.str();
}

inline toml::table parse(std::string_view text, std::string_view file) {
  try {
    return toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    fail(file, "line " + std::to_string(b.line) + ", column " + std::to_string(b.column) + ": " +
                   std::string(e.description()));
  }
}

template <class T>
T get_int(const toml::table& t, std::string_view key, std::string_view file, const std::string& where) {
  std::string at = where.empty() ? std::string() : where + ": ";
  const toml::node* n = t.get(key);
  if (!n) fail(file, at + "missing key `" + std::string(key) + "`");
  const auto* v = n->as_integer();
  if (!v) fail(file, at + "`" + std::string(key) + "` must be an integer");
  std::int64_t x = v->get();
  if (x < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      x > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    fail(file, at + "`" + std::string(key) + "` = " + std::to_string(x) + " is out of range (" +
                   std::to_string(std::numeric_limits<T>::min()) + " to " +
                   std::to_string(std::numeric_limits<T>::max()) + ")");
  }
  return static_cast<T>(x);
}

}  // namespace tq::toml_util
