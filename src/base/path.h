// Lexical path cleaning, shared by the URL router and the folder walk. The file system is not
// consulted.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// Runs of '/' folded into one, "." elements dropped, ".." dropping the element before it unless
// that is ".." too, ".." dropped right after the root, no trailing '/' but for "/" itself; an
// empty result is ".".
std::string CleanPath(std::string_view p);

}  // namespace tavro
