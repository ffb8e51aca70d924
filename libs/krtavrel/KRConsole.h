// The library's diagnostics: one line each on standard output, flushed, never interleaved.
// Any thread. Nothing secret (keys, tokens, signed addresses) is ever passed here.
#pragma once

#include <string>

namespace KRN::Tavrel {

void printLine(const std::string& line);

}  // namespace KRN::Tavrel
