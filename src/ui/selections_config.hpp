#pragma once
// The page selection file: which of the five pages the tool offers. Entry i
// decides page i of the fixed page order; it is read once per process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/lazy.hpp"

namespace tq::ui {

// The number of pages, and so of entries the file must hold.
inline constexpr std::size_t kPageCount = 5;
inline constexpr const char* kSelectionsPath = "./selections_config.toml";

struct Selection {
  std::uint32_t selection_id = 0;
  bool selection_need_show = false;
  std::string selection_name;
  bool operator==(const Selection&) const = default;
};

struct SelectionsConfig {
  std::vector<Selection> selections;
  bool operator==(const SelectionsConfig&) const = default;
};

// The first fault found in a selection text, e.g. "missing field `selections`".
class SelectionsFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A selection file that cannot be used; what() is the whole stop message,
// naming the file and the fault.
class SelectionsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text to config; throws SelectionsFault describing the first fault.
SelectionsConfig parse_selections_config(std::string_view text);

// Reads and parses a selection file and checks that it has an entry for
// every page; throws SelectionsFileError.
SelectionsConfig read_selections_file(const std::filesystem::path& path);

// Reads "./selections_config.toml" (the maker of SELECTIONS).
SelectionsConfig* init_selections();

// The process-wide entries, read on first use. A failed read stays failed.
extern rt::Lazy<SelectionsConfig> SELECTIONS;

}  // namespace tq::ui
