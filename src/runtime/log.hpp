#pragma once
// Whole-line writes to standard output and standard error. Tasks on many
// threads print diagnostics; a line must never be torn by another thread's.
#include <string_view>

namespace tq::rt {

void out_line(std::string_view line);
void err_line(std::string_view line);
// Writes text as it stands (no line break added), in one piece.
void out_write(std::string_view text);

}  // namespace tq::rt
