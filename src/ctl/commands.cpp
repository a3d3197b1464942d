/*
 * Runs the version, list, get and doctor commands on top of the client helpers. Each Run function
 * except RunDoctor first calls FindService, which needs a key, probes the ports and classifies the
 * signed version reply, and returns early when the result is not kOk. The found port then serves
 * further signed requests through Request or Get. Listings are parsed into Face rows and printed
 * as an aligned table, downloads stream into a .part file renamed at the end, and RunDoctor
 * reports every check and returns the first failure's code.
 */
#include "ctl/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "gather/findfont.h"
#include "json/reader.h"

namespace tavro::ctl {
namespace {

namespace fs = std::filesystem;

void Complain(const std::string& message) {
  std::cerr << "tavro-fontctl: " << message << "\n";
}

// The port list joined with ", ", for messages about a missing service.
std::string PortList() {
  std::string out;
  for (const int port : kServicePorts) {
    if (!out.empty()) out += ", ";
    out += std::to_string(port);
  }
  return out;
}

// The service's port, or the exit code after saying why there is none to talk to. A refused
// signature shows already on the version request that finds the service.
struct Found {
  // Stays 0 unless a port answered like the service.
  int port = 0;
  int code = kOk;
  // The version reply is kept so that RunVersion prints it without asking again.
  Reply version;
};

// Without a key nothing is probed and the result is kNoKey. A refusal of the version request
// becomes that failure's exit code, with the port still filled in.
Found FindService(const Key& key) {
  Found found;
  if (!key.key) {
    Complain(key.error);
    found.code = kNoKey;
    return found;
  }
  const std::vector<PortCheck> checks = ProbePorts(key.key);
  // ProbePorts returns at least one entry, since the port list is not empty, and a found service
  // is always the last entry.
  if (checks.back().kind != PortCheck::Kind::kService) {
    std::string others;
    for (const PortCheck& c : checks) {
      if (c.kind == PortCheck::Kind::kOther) {
        // Only ports held by other programs get a detail line; silent ports are covered by the
        // port list in the message.
        others += "\n  port " + std::to_string(c.port) + ": " + c.detail;
      }
    }
    Complain("no service found on 127.0.0.1, ports " + PortList() + others);
    found.code = kNoService;
    return found;
  }
  found.port = checks.back().port;
  found.version = checks.back().reply;
  if (auto failure = Classify(found.version, key)) {
    Complain(failure->message);
    found.code = failure->code;
  }
  return found;
}

// Sends one signed request to the service; prints the failure and gives its exit code.
int Request(const Found& found, const Key& key, const std::string& target, Reply& reply) {
  // A transport failure gives kFailed. Otherwise `reply` is filled even when Classify then returns
  // a failure code.
  auto got = Get(found.port, target, kRequestTimeout);
  if (!got) {
    Complain("the request to 127.0.0.1:" + std::to_string(found.port) +
             " failed: " + got.error().message);
    return kFailed;
  }
  reply = std::move(*got);
  if (auto failure = Classify(reply, key)) {
    Complain(failure->message);
    return failure->code;
  }
  return kOk;
}

// Linear search: the first member with that name wins, and nullptr means it is absent.
const json::Value* Member(const json::Value& object, std::string_view name) {
  for (const json::Member& m : object.members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// A missing member gives an empty text, so a face without a field shows an empty cell.
std::string Text(const json::Value& object, std::string_view name) {
  const json::Value* v = Member(object, name);
  return v == nullptr ? std::string() : v->text;
}

struct Face {
  std::string family, style, weight, width, slant, postscript, path;
};

// The digits "1" to "9" map to the nine names in order, so "5" gives "normal". Anything else, such
// as "10" or "", is shown as is.
std::string WidthName(const std::string& stretch) {
  static const char* const kNames[] = {"ultra-condensed", "extra-condensed", "condensed",
                                       "semi-condensed",  "normal",          "semi-expanded",
                                       "expanded",        "extra-expanded",  "ultra-expanded"};
  if (stretch.size() == 1 && stretch[0] >= '1' && stretch[0] <= '9')
    return kNames[stretch[0] - '1'];
  return stretch;
}

// Codes 0, 1 and 2 get names; any other text passes through unchanged.
std::string SlantName(const std::string& slant) {
  if (slant == "0") return "upright";
  if (slant == "1") return "italic";
  if (slant == "2") return "oblique";
  return slant;
}

// Nothing when the body is not a JSON array. Each item becomes one Face, with empty fields for
// missing members.
std::optional<std::vector<Face>> ParseFaces(const std::string& body) {
  auto list = json::Parse(body);
  if (!list || list->type != json::Value::Type::kArray) return std::nullopt;
  std::vector<Face> faces;
  for (const json::Value& item : list->items) {
    Face f;
    // The first family name is the one the service ranks first; the face's own name stands in
    // when the file has none.
    if (const json::Value* names = Member(item, "FamilyName");
        names != nullptr && !names->items.empty()) {
      f.family = Text(names->items.front(), "font_family");
    }
    if (f.family.empty()) f.family = Text(item, "FontName");
    f.style = Text(item, "Style");
    f.weight = Text(item, "Weight");
    f.width = WidthName(Text(item, "Stretch"));
    f.slant = SlantName(Text(item, "Slant"));
    f.postscript = Text(item, "PostScript");
    f.path = Text(item, "Path");
    faces.push_back(std::move(f));
  }
  return faces;
}

// Columns line up by characters, not bytes, so that accented family names do not shift them.
size_t DisplayWidth(std::string_view s) {
  // Counts every byte that is not a UTF-8 continuation byte: "é" (0xC3 0xA9) counts as 1. Wide
  // characters also count as 1.
  size_t n = 0;
  for (const char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The header row takes part in the width computation. Columns are separated by two spaces beyond
// the widest cell, and the last column is not padded.
void PrintTable(const std::vector<Face>& faces) {
  std::vector<std::array<std::string, 7>> rows;
  rows.push_back({"FAMILY", "STYLE", "WEIGHT", "WIDTH", "SLANT", "POSTSCRIPT", "PATH"});
  for (const Face& f : faces) {
    rows.push_back({f.family, f.style, f.weight, f.width, f.slant, f.postscript, f.path});
  }
  std::array<size_t, 7> widths{};
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // widths[i] is at least this cell's width, so the subtraction cannot wrap. A column 6 wide
      // holding "Bold" gets 4 spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    std::cout << line << "\n";
  }
  // Distinct family names are counted by linear search; an empty family name counts as one family.
  size_t families = 0;
  std::vector<std::string> seen;
  for (const Face& f : faces) {
    if (std::find(seen.begin(), seen.end(), f.family) == seen.end()) {
      seen.push_back(f.family);
      ++families;
    }
  }
  std::cout << faces.size() << (faces.size() == 1 ? " face" : " faces") << " in " << families
            << (families == 1 ? " family" : " families") << "\n";
}

// A relative path means the user's working folder, not the service's: it goes out absolute.
std::string Absolute(const std::string& path) {
  // When the working folder cannot be read, the path goes out unchanged. lexically_normal drops
  // "." and ".." segments.
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Only the three font types get a suffix; any other type gives none.
std::string SuffixFor(const std::string& content_type) {
  if (content_type == "font/ttf") return ".ttf";
  if (content_type == "font/otf") return ".otf";
  if (content_type == "font/collection") return ".ttc";
  return "";
}

// Example: 1536 gives "1536 bytes (2 KiB)", since (1536 + 512) / 1024 = 2; 1023 gives "1023
// bytes"; 1 MiB and above uses one decimal.
std::string SizeText(uint64_t bytes) {
  std::string out = std::to_string(bytes) + " bytes";
  if (bytes >= 1024 * 1024) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (%.1f MiB)", static_cast<double>(bytes) / (1024.0 * 1024.0));
    out += buf;
  } else if (bytes >= 1024) {
    out += " (" + std::to_string((bytes + 512) / 1024) + " KiB)";
  }
  return out;
}

}  // namespace

int RunVersion(const Key& key) {
  Found found = FindService(key);
  if (found.code != kOk) return found.code;
  // kOk from FindService means the version reply had status 200. A 200 reply only counts as the
  // service when ParseVersion succeeds, so the dereference holds a value.
  std::cout << *ParseVersion(found.version) << "\n";
  return kOk;
}

int RunList(const Key& key, bool json, const std::optional<std::string>& folder) {
  Found found = FindService(key);
  if (found.code != kOk) return found.code;
  // With a folder, its absolute path goes in the "path" parameter of /font/list/path; otherwise
  // every font is listed.
  const std::string target =
      folder ? SignedTarget(key.key, "/font/list/path", {{"path", Absolute(*folder)}})
             : SignedTarget(key.key, "/font/list");
  Reply reply;
  if (int code = Request(found, key, target, reply); code != kOk) return code;
  if (json) {
    // --json prints the body untouched, without checking that it is an array.
    std::cout << reply.body << "\n";
    return kOk;
  }
  auto faces = ParseFaces(reply.body);
  if (!faces) {
    Complain("the service's listing is not a JSON array");
    return kFailed;
  }
  PrintTable(*faces);
  // Checked after the table, so a missing folder only adds a note and still exits with kOk.
  if (folder && !fs::exists(Absolute(*folder))) {
    Complain("note: " + Absolute(*folder) + " does not exist");
  }
  return kOk;
}

int RunGet(const Key& key, const std::string& name, const std::optional<std::string>& output) {
  Found found = FindService(key);
  if (found.code != kOk) return found.code;
  // A name with a slash is a path, and a relative one means the user's working folder.
  const std::string fn = name.find('/') == std::string::npos ? name : Absolute(name);
  // "-o -" means standard output; no file and no .part are made.
  const bool to_stdout = output && *output == "-";

  std::string path;  // where the bytes go, named once the answer's type is known
  // Written first and renamed at the end, so that a broken transfer leaves no file that looks
  // complete.
  std::string partial;
  std::ofstream file;
  // Called with the reply's head. A non-200 head gets an empty sink and no file is opened, so
  // `partial` stays empty on those paths.
  const SinkChooser choose = [&](const Reply& head) -> BodySink {
    if (head.status != 200) return {};
    if (to_stdout) {
      return [](std::string_view bytes) {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(std::cout);
      };
    }
    if (output) {
      path = *output;
    } else {
      // The last element of the name; "dir/" has none and falls back to "font".
      path = fs::path(name).filename().string();
      if (path.empty()) path = "font";
      // A suffix is added only when the name does not already pass as a font file: "Arial"
      // answered as font/ttf becomes "Arial.ttf".
      if (!gather::isFontFile(path)) path += SuffixFor(head.content_type);
    }
    partial = path + ".part";
    // trunc replaces any .part file left from an earlier attempt.
    file.open(partial, std::ios::binary | std::ios::trunc);
    // The sink holds `file` by reference; `file` outlives the Get call that uses it.
    return [&file](std::string_view bytes) {
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      return static_cast<bool>(file);
    };
  };
  // Closes before removing; a failed removal is ignored.
  const auto drop_partial = [&] {
    if (file.is_open()) file.close();
    std::error_code ec;
    if (!partial.empty()) fs::remove(partial, ec);
  };

  auto got =
      Get(found.port, SignedTarget(key.key, "/font/file", {{"fn", fn}}), kRequestTimeout, choose);
  if (!got) {
    // A sink that was opened and whose stream has failed means the local write broke, not the
    // request.
    const bool write_failed = !to_stdout && !partial.empty() && !file;
    drop_partial();
    Complain(write_failed ? "cannot write " + partial
                          : "the request to 127.0.0.1:" + std::to_string(found.port) +
                                " failed: " + got.error().message);
    return kFailed;
  }
  if (auto failure = Classify(*got, key)) {
    drop_partial();
    Complain(failure->message);
    return failure->code;
  }
  // body_size counts the bytes handed to the sink.
  const std::string report = got->content_type + ", " + SizeText(got->body_size);
  if (to_stdout) {
    // Flushes before the report on stderr, so the final state of std::cout decides the exit code.
    std::cout.flush();
    std::cerr << name << ": " << report << "\n";
    return std::cout ? kOk : kFailed;
  }
  // Closing flushes the last bytes, and a failed flush shows in the stream state checked next.
  file.close();
  if (!file) {
    drop_partial();
    Complain("cannot write " + partial);
    return kFailed;
  }
  // The file's name depends on the answer's type, so only now can an existing file be spared.
  std::error_code ec;
  // Only an automatically chosen name is protected. An explicit -o target is replaced by the
  // rename.
  if (!output && fs::exists(path, ec)) {
    drop_partial();
    Complain(path + " exists already; choose another name with -o FILE");
    return kFailed;
  }
  fs::rename(partial, path, ec);
  if (ec) {
    drop_partial();
    Complain("cannot write " + path + ": " + ec.message());
    return kFailed;
  }
  std::cout << path << ": " << report << "\n";
  return kOk;
}

// Runs every check even after a failure and prints one line each. The exit code is that of the
// first failure.
int RunDoctor(const Key& key) {
  int code = kOk;
  // Keeps the first non-kOk code: kNoService followed by kNoKey returns 3.
  const auto fail = [&code](int c) {
    if (code == kOk) code = c;
  };

  // The service: found with whatever key there is, as the refusals tell it apart too.
  const std::vector<PortCheck> checks = ProbePorts(key.key);
  const PortCheck& last = checks.back();
  const bool running = last.kind == PortCheck::Kind::kService;
  for (const PortCheck& c : checks) {
    if (c.kind == PortCheck::Kind::kOther) {
      std::cout << "port " << c.port << ":   held by another program (" << c.detail << ")\n";
    }
  }
  if (running) {
    const auto version = ParseVersion(last.reply);
    std::cout << "service:     running on 127.0.0.1:" << last.port
              << (version ? " (" + *version + ")" : std::string()) << "\n";
  } else {
    std::cout << "service:     not found on 127.0.0.1, ports " << PortList() << "\n";
    fail(kNoService);
  }

  // The key: set here, and accepted there.
  bool accepted = false;
  if (!key.key) {
    std::cout << "key:         missing: " << key.error << "\n";
    fail(kNoKey);
  } else if (!running) {
    std::cout << "key:         from " << key.source << " (not checked: no service)\n";
  } else if (auto failure = Classify(last.reply, key)) {
    std::cout << "key:         from " << key.source << ", refused: " << failure->message << "\n";
    fail(failure->code);
  } else {
    std::cout << "key:         from " << key.source << ", accepted\n";
    accepted = true;
  }

  std::cout << "font folders:\n";
  const std::vector<std::string> dirs = gather::getFontDirectories();
  size_t widest = 0;
  for (const std::string& d : dirs)
    widest = std::max(widest, d.size());
  for (const std::string& d : dirs) {
    std::error_code ec;
    // Pads folder names by bytes to the longest name plus two spaces.
    std::cout << "  " << d << std::string(widest - d.size() + 2, ' ');
    if (!fs::is_directory(d, ec)) {
      std::cout << "missing\n";
      continue;
    }
    // Counts the font files in this one folder.
    const size_t n = gather::List({d}).size();
    std::cout << n << (n == 1 ? " font file\n" : " font files\n");
  }

  if (accepted) {
    // Built by hand from the probe, because FindService would probe the ports again and print its
    // own complaints.
    Found found;
    found.port = last.port;
    Reply reply;
    const auto start = std::chrono::steady_clock::now();
    const int got = Request(found, key, SignedTarget(key.key, "/font/list"), reply);
    // duration<double> holds seconds, printed with two decimals.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (got != kOk) {
      std::cout << "full listing: failed\n";
      fail(got);
    } else {
      const auto faces = ParseFaces(reply.body);
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f", took.count());
      // "?" stands for a listing that is not a JSON array, which also makes the exit code kFailed.
      std::cout << "full listing: " << (faces ? std::to_string(faces->size()) : "?") << " faces in "
                << seconds << " s\n";
      if (!faces) fail(kFailed);
    }
  } else {
    std::cout << "full listing: not tried\n";
  }
  return code;
}

}  // namespace tavro::ctl
