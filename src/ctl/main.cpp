// tavro-fontctl: talks to the font service on this computer the way the web page does, for the
// people who build that page and those who support its users.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/client.h"
#include "ctl/commands.h"

namespace {

using tavro::ctl::kOk;
using tavro::ctl::kUsage;

// Printed by "help", by --help without a command, and on standard error when no command is given.
constexpr std::string_view kMainHelp = R"(Usage: tavro-fontctl [--key-file FILE] COMMAND [OPTIONS]

Talks to the Tavro Local Font service on this computer: finds it on its ports
(127.0.0.1: 31248, 32496, 34992, 39984, 49968, in this order) and signs each
request with the key that the service and the web application share.

Commands:
  version         print the running service's version
  list            list the font faces that the service offers
  get NAME        download a font file through the service's lookup
  doctor          check the service, the key and the font folders
  help [COMMAND]  this text, or the text of one command

Options:
  --key-file FILE  read the signing key (32 hexadecimal digits) from FILE
  -h, --help       this text; "tavro-fontctl COMMAND --help" tells about one command

The signing key comes from --key-file; else from the variable
TAVRO_FONT_SIGNING_KEY; else from Contents/Resources/signing.key of the bundle
that holds this program. It is never printed.

Exit codes:
  0  success
  1  any other failure (an unexpected answer, a file that cannot be written)
  2  wrong command line
  3  no service found: no port of the list answers like the service
  4  the service refused the signature (time wrong, rand wrong or sign wrong)
  5  not found: the service has no such font, or the name was empty
  6  no usable signing key
)";

constexpr std::string_view kVersionHelp = R"(Usage: tavro-fontctl version

Prints the version of the running service, for example "v1.0.3".
Exit codes: 0, 3 no service, 4 signature refused, 6 no key.
)";

constexpr std::string_view kListHelp = R"(Usage: tavro-fontctl list [--json] [--path DIR]

Lists the font faces of the standard font folders, or with --path those below
DIR (a relative DIR is taken from the working folder), as a table: family,
style, weight, width, slant, PostScript name and path.

Options:
  --json      print the service's answer as it is: a JSON array, one object a face
  --path DIR  list the font files below DIR (or the one font file DIR)

Exit codes: 0, 2 wrong options, 3 no service, 4 signature refused, 6 no key.
)";

constexpr std::string_view kGetHelp = R"(Usage: tavro-fontctl get NAME [-o FILE]

Downloads a font file through the service and reports its type and size.
NAME is a path (a relative one is taken from the working folder), or a file
name with or without its suffix, looked up in the standard font folders: an
exact name first, else the file whose name contains NAME with the fewest extra
characters.

Options:
  -o, --output FILE  write to FILE ("-" for standard output; the report then
                     goes to standard error). Without it the file is written to
                     the working folder under NAME's last part, with a suffix
                     after the file's type when NAME has none; an existing file
                     of that name is left alone.

Exit codes: 0, 1 file not written, 2 wrong options, 3 no service,
4 signature refused, 5 no such font, 6 no key.
)";

constexpr std::string_view kDoctorHelp = R"(Usage: tavro-fontctl doctor

Checks what the web page depends on, and says what it found:
  - whether a service runs, on which port, and what holds the ports before it;
  - whether a signing key is set here, and whether the service accepts it;
  - which standard font folders exist, and how many font files (.ttf, .ttc,
    .otf) each holds;
  - how long a full listing takes, and how many faces it has.

Exit codes: 0 all well, 3 no service, 4 signature refused, 6 no key,
1 the listing failed. The first problem found decides.
)";

// Any name that is not a known command, the empty one included, falls back to the main text. So
// "help foo" prints the main help and exits 0.
std::string_view HelpOf(std::string_view command) {
  if (command == "version") return kVersionHelp;
  if (command == "list") return kListHelp;
  if (command == "get") return kGetHelp;
  if (command == "doctor") return kDoctorHelp;
  return kMainHelp;
}

// When a command is known, it goes into the hint, e.g. "Run 'tavro-fontctl get --help' for
// usage."; otherwise the hint points to the general help.
int UsageError(const std::string& message, std::string_view command) {
  std::cerr << "tavro-fontctl: " << message << "\n"
            << "Run 'tavro-fontctl " << (command.empty() ? "" : std::string(command) + " ")
            << "--help' for usage.\n";
  return kUsage;
}

// "--name=value" or "--name value": the value, consuming the next argument when needed.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       std::string_view name) {
  // "--path=fonts" yields "fonts" and leaves i alone. "--path fonts" yields "fonts" and moves i
  // past it. A bare "--path" as the last argument yields nullopt.
  const std::string& a = args[i];
  if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    return a.substr(name.size() + 1);
  }
  if (a != name || i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

// Only the exact name or the name followed by '=' matches, so "--pathx" falls through to the
// unknown-option error.
bool Is(const std::string& arg, std::string_view name) {
  return arg == name ||
         (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

int Main(const std::vector<std::string>& args) {
  std::optional<std::string> key_file;
  std::string command;
  std::vector<std::string> rest;
  bool help = false;
  bool json = false;
  std::optional<std::string> folder;
  std::optional<std::string> output;

  // Options may come before or after the command; what a command accepts is checked below.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      help = true;
    } else if (Is(a, "--key-file")) {
      key_file = OptionValue(args, i, "--key-file");
      // `command` may still be empty here when the option comes first; the hint then points to the
      // main help.
      if (!key_file) return UsageError("--key-file needs a FILE", command);
    } else if (a == "--json") {
      json = true;
      // The flag is also kept in `rest` so the check below can reject it for any command other
      // than list.
      rest.push_back(a);
    } else if (Is(a, "--path")) {
      folder = OptionValue(args, i, "--path");
      if (!folder || folder->empty()) return UsageError("--path needs a folder", command);
      // Only a marker is kept, not the folder itself, so the folder is never taken as an operand.
      rest.push_back("--path");
    } else if (a == "-o" || Is(a, "--output")) {
      // "-o" takes only a separate value; "-o=FILE" matches no branch and is reported as an
      // unknown option. The '=' form works only for --output.
      output = OptionValue(args, i, a == "-o" ? "-o" : "--output");
      if (!output || output->empty()) return UsageError(a + " needs a FILE", command);
      // "-o" and "--output" leave the same marker, so the check below needs to know only one
      // spelling.
      rest.push_back("-o");
    } else if (a.size() > 1 && a.front() == '-') {
      // A lone "-" is not treated as an option; it can be a command or an operand, such as a NAME.
      return UsageError("unknown option '" + a + "'", command);
    } else if (command.empty()) {
      // The first argument that is not an option is the command. Later ones are kept as operands.
      command = a;
    } else {
      rest.push_back(a);
    }
  }

  // This is checked before the --help flag, so "help get --help" still prints only the text for
  // get. Two or more operands are refused.
  if (command == "help") {
    if (rest.size() > 1) return UsageError("help takes one command at most", command);
    std::cout << HelpOf(rest.empty() ? "" : rest.front());
    return kOk;
  }
  // --help anywhere wins before any operand is checked, so "get a b --help" prints help and exits
  // 0.
  if (help) {
    std::cout << HelpOf(command);
    return kOk;
  }
  if (command.empty()) {
    std::cerr << kMainHelp;
    return kUsage;
  }
  if (command != "version" && command != "list" && command != "get" && command != "doctor") {
    // The empty command passed here makes the hint point to the general help, not to the unknown
    // name.
    return UsageError("unknown command '" + command + "'", "");
  }

  // Whatever the command does not take is a mistake worth stopping for.
  std::vector<std::string> operands;
  for (const std::string& r : rest) {
    // version and doctor accept nothing. For example, "list foo" fails with "'foo' does not go
    // with list". For get, every argument that does not start with '-' is a NAME, the empty string
    // included.
    const bool allowed = (command == "list" && (r == "--json" || r == "--path")) ||
                         (command == "get" && (r == "-o" || r.empty() || r.front() != '-'));
    if (!allowed) return UsageError("'" + r + "' does not go with " + command, command);
    // The markers begin with '-', so only real operands are collected.
    if (r.empty() || r.front() != '-') operands.push_back(r);
  }
  if (command == "get" && operands.size() != 1) {
    return UsageError("get takes one NAME", command);
  }

  // The key is loaded only after the command line has passed every check, so a usage error never
  // depends on the key.
  const tavro::ctl::Key key = tavro::ctl::LoadKey(key_file);
  if (command == "version") return tavro::ctl::RunVersion(key);
  if (command == "list") return tavro::ctl::RunList(key, json, folder);
  if (command == "get") return tavro::ctl::RunGet(key, operands.front(), output);
  return tavro::ctl::RunDoctor(key);
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's own name, is dropped; Main sees only the arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  return Main(args);
}
