#pragma once
// Shared strict reading of the device configuration files: every key is
// required, types and ranges are checked, and errors name the file.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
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

// The TOML reader builds one nested table per dotted key part, recursing
// once per part: a key of some hundred thousand parts overflows the stack.
// No real file comes near this many.
inline constexpr std::size_t MAX_KEY_PARTS = 128;

// Finds a dotted run (a.b."c".d) of more than MAX_KEY_PARTS parts outside
// strings and comments; returns where it is ("line L, column C"), or
// nothing. A run in a value (1.5, a date's fraction) has at most two parts,
// so the run need not be known as a key.
inline std::optional<std::string> overlong_dotted_key(std::string_view text) {
  std::size_t parts = 0, line = 1, line_start = 0;
  bool after_dot = false, in_bare = false;
  auto bare = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+';
  };
  auto part = [&](std::size_t at) -> std::optional<std::string> {
    parts = after_dot ? parts + 1 : 1;
    after_dot = false;
    if (parts > MAX_KEY_PARTS)
      return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
    return std::nullopt;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (bare(c)) {
      if (!in_bare) {
        if (auto where = part(i)) return where;
        in_bare = true;
      }
      ++i;
    } else if (c == '"' || c == '\'') {
      in_bare = false;
      if (auto where = part(i)) return where;
      const bool triple = text.substr(i, 3) == std::string(3, c);
      const std::string close = triple ? std::string(3, c) : std::string(1, c);
      i += close.size();
      while (i < text.size() && text.compare(i, close.size(), close) != 0) {
        if (c == '"' && text[i] == '\\') ++i;  // an escape: skip the escaped character
        if (i < text.size() && text[i] == '\n') {
          if (!triple) break;  // an unclosed string: the reader will say so
          ++line;
          line_start = i + 1;
        }
        ++i;
      }
      i += close.size();
    } else if (c == '.') {
      after_dot = in_bare || parts > 0;
      in_bare = false;
      ++i;
    } else if (c == ' ' || c == '\t') {
      in_bare = false;
      ++i;
    } else {
      if (c == '#') {
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
      if (c == '\n') {
        ++line;
        line_start = i + 1;
      }
      parts = 0;
      after_dot = in_bare = false;
      ++i;
    }
  }
  return std::nullopt;
}

inline toml::table parse(std::string_view text, std::string_view file) {
  if (auto where = overlong_dotted_key(text))
    fail(file, *where + ": a dotted key of more than " + std::to_string(MAX_KEY_PARTS) + " parts");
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
