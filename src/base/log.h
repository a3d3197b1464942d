// Diagnostic lines on standard output: one line per event, handed to the system in one write so
// that lines of concurrent requests never mix within a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Writes `line` and a line feed to standard output in one write.
void WriteLine(std::string_view line);

// A list of texts as diagnostic lines show it: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

}  // namespace tavro
