#include "lib/type.h"

namespace tavro::lib {

// On Linux the launch agent is a systemd user unit.
const std::string_view executableName = "tavro_font_tool_linux";
const std::string_view daemonPlist = "com.morvalent.tavro.font.daemon.service";
const std::string_view agentFolder = "/.config/systemd/user/";

}  // namespace tavro::lib
