/*
 * Names the macOS executable, launch-agent file and per-user agent folder.
 */
#include "lib/type.h"

namespace tavro::lib {

const std::string_view executableName = "tavro_font_tool_darwin";
const std::string_view daemonPlist = "com.morvalent.tavro.font.daemon.plist";
const std::string_view agentFolder = "/Library/LaunchAgents/";

}  // namespace tavro::lib
