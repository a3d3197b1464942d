#include "gather/findfont.h"

namespace tavro::gather {

// The user's own fonts first, then those installed for all users, then the system's.
std::vector<std::string> getFontDirectories() {
  return {expandUser("~/Library/Fonts/"), "/Library/Fonts/", "/System/Library/Fonts/"};
}

}  // namespace tavro::gather
