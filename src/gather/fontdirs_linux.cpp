#include "gather/findfont.h"

namespace tavro::gather {

// The user's own fonts first, then those installed for all users, then the system's.
std::vector<std::string> getFontDirectories() {
  return {expandUser("~/.local/share/fonts/"), expandUser("~/.fonts/"), "/usr/local/share/fonts/",
          "/usr/share/fonts/"};
}

}  // namespace tavro::gather
