// tavro-fontctl against the built service: what it prints, what it writes, and the exit code
// of each way a request can fail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "lib/otherlib.h"
#include "lib/signing_key.h"
#include "support/port_blocker.h"
#include "support/process.h"
#include "support/wire.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// kKeyHex is the key the service is started with and the default key the tool signs with.
// kOtherKeyHex makes signatures the service refuses, which the cases below expect as exit code 4
// with "sign wrong".
constexpr const char* kKeyHex = "5e1f0c2d3b4a69788796a5b4c3d2e1f0";
constexpr const char* kOtherKeyHex = "00112233445566778899aabbccddeeff";
// The fixture copies two faces from this system folder, so the tests need these DejaVu files
// installed there.
constexpr const char* kFontSource = "/usr/share/fonts/truetype/dejavu";

using Env = std::map<std::string, std::optional<std::string>>;

// The signed text is path, t and "ctl" joined without separators, and the query is left out of it.
// For path "/font/version" and no query this gives "/font/version?t=<now>&r=ctl&s=<hex>". With a
// query it gives "path?query&t=...".
std::string SignedTarget(const std::string& path, const std::string& query = "") {
  const auto key = lib::ParseSigningKey(kKeyHex);
  const std::string t = std::to_string(std::time(nullptr));
  return path + "?" + query + (query.empty() ? "" : "&") + "t=" + t +
         "&r=ctl&s=" + lib::HmacSha256Hex(*key, path + t + "ctl");
}

// The caller signs the target; an empty result from RoundTrip is passed through unchanged.
std::optional<WireResponse> SignedGet(int port, const std::string& target) {
  return RoundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

struct ToolRun {
  int code = -1;  // the exit status; -1 when the tool did not end normally
  std::string out;
  std::string err;
};

// Each test gets a fresh TempDir holding a bundle copy of the service, the tool placed beside the
// service executable, and a folder of exactly two fonts. The service runs only once a test calls
// StartService.
class FontctlTest : public testing::Test {
 protected:
  FontctlTest() : service_exe_(MakeBundleCopy(dir_.path(), TAVRO_SERVICE_EXE)) {
    // Beside the service, the tool sees the same bundle, so resources()/signing.key is the bundle
    // key file the key test writes.
    tool_ = fs::path(service_exe_).parent_path() / "tavro-fontctl";
    fs::copy_file(TAVRO_FONTCTL_EXE, tool_);
    // Exactly two faces of two families are copied here, as the listing's closing "2 faces in 2
    // families" line expects.
    fonts_ = dir_.path() + "/fonts";
    fs::create_directory(fonts_);
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSansMono.ttf"}) {
      fs::copy_file(fs::path(kFontSource) / f, fs::path(fonts_) / f);
    }
  }

  // Starts the service with the test's key; its port, or 0 when it does not come up.
  int StartService() {
    // Kept in service_ so it runs for the whole test and a test can kill it.
    service_ =
        std::make_unique<ChildProcess>(service_exe_, Env{{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each pass tries the ports in this order. A port counts only when its answer to a signed
      // version request has the expected body, so a port that answers otherwise or not at all is
      // passed over.
      for (int port : {31248, 32496, 34992, 39984, 49968}) {
        WireClient c(port);
        // A held port accepts but never answers, and 200 ms bounds how long one pass waits on it.
        c.set_timeout(std::chrono::milliseconds(200));
        if (!c.connected() || !c.Send("GET " + SignedTarget("/font/version") +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
          continue;
        }
        // The body is a JSON string, quotes included.
        if (auto r = c.Read(); r && r->body == "\"v1.0.3\"") return port;
      }
      // A status with a zero wait means the service has already ended, so there is no point
      // waiting out the deadline.
      if (service_->Wait(std::chrono::milliseconds(0))) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // With std::nullopt the variable is absent from the tool's environment, which the "no key
  // anywhere" case expects to be reported as not set.
  ToolRun Tool(const std::vector<std::string>& args,
               const std::optional<std::string>& key = kKeyHex) {
    ChildProcess tool(tool_.string(), Env{{"TAVRO_FONT_SIGNING_KEY", key}}, args);
    ToolRun run;
    // Only a bound on a broken tool: every wait of the tool ends after a few seconds.
    const auto status = tool.Wait(std::chrono::seconds(60));
    // code stays -1 when the wait ran out or the tool was ended by a signal.
    if (status && WIFEXITED(*status)) run.code = WEXITSTATUS(*status);
    run.out = tool.Stdout();
    run.err = tool.Stderr();
    return run;
  }

  std::string resources() const {
    return fs::path(service_exe_).parent_path().parent_path() / "Resources";
  }

  TempDir dir_;
  std::string service_exe_;
  fs::path tool_;
  std::string fonts_;
  std::unique_ptr<ChildProcess> service_;
};

// The tool prints the version without its JSON quotes. Its --json listing must equal the service's
// own body byte for byte plus a newline.
TEST_F(FontctlTest, VersionAndFolderListingAreTheServicesAnswers) {
  const int port = StartService();
  ASSERT_NE(port, 0);

  const ToolRun version = Tool({"version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, "v1.0.3\n");

  // Only "/font/list/path" is signed; the path= query lies outside the signature.
  const auto direct = SignedGet(port, SignedTarget("/font/list/path", "path=" + fonts_));
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->status(), 200) << direct->body;
  const ToolRun json = Tool({"list", "--json", "--path", fonts_});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, direct->body + "\n");

  const ToolRun table = Tool({"list", "--path", fonts_});
  EXPECT_EQ(table.code, 0) << table.err;
  // The row is matched byte for byte, padding included, so changing column widths or order breaks
  // this check.
  const std::string mono_row =
      "DejaVu Sans Mono  Book   400     normal  upright  DejaVuSansMono  " + fonts_ +
      "/DejaVuSansMono.ttf\n";
  EXPECT_NE(table.out.find(mono_row), std::string::npos) << table.out;
  EXPECT_TRUE(table.out.starts_with("FAMILY  ")) << table.out;
  EXPECT_TRUE(table.out.ends_with("\n2 faces in 2 families\n")) << table.out;
}

// A successful get writes exactly the source's bytes and prints target, type, byte count and a KiB
// figure. It must leave no file named target + ".part".
TEST_F(FontctlTest, GetWritesTheFontFilesBytesAndReportsItsType) {
  ASSERT_NE(StartService(), 0);
  const std::string source = fonts_ + "/DejaVuSansMono.ttf";
  const std::string target = dir_.path() + "/copy.ttf";
  const ToolRun get = Tool({"get", source, "-o", target});
  EXPECT_EQ(get.code, 0) << get.err;
  const std::string bytes = ReadFile(source);
  EXPECT_EQ(ReadFile(target), bytes);
  EXPECT_EQ(get.out, target + ": font/ttf, " + std::to_string(bytes.size()) + " bytes (335 KiB)\n");
  EXPECT_FALSE(fs::exists(target + ".part"));
}

// The codes checked here: 2 for usage errors, 4 for a refused signature, 5 for a font that cannot
// be found or an empty name, and 6 for a key that is missing or malformed.
TEST_F(FontctlTest, EachFailureHasItsExitCodeAndSaysWhy) {
  ASSERT_NE(StartService(), 0);
  const std::string out = dir_.path() + "/out.ttf";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> key;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"another key", {"version"}, kOtherKeyHex, 4, "sign wrong"},
      {"another key, doctor", {"doctor"}, kOtherKeyHex, 4, "sign wrong"},
      {"no such font",
       {"get", "no-such-font-here.ttf", "-o", out},
       kKeyHex,
       5,
       "cannot find font 'no-such-font-here.ttf' in user or system directories"},
      {"empty name", {"get", "", "-o", out}, kKeyHex, 5, "file name can not be empty"},
      {"no key anywhere", {"version"}, std::nullopt, 6, "TAVRO_FONT_SIGNING_KEY is not set"},
      {"malformed key", {"list"}, "not-a-key", 6, "is not 32 hexadecimal digits"},
      {"unknown command", {"frobnicate"}, kKeyHex, 2, "unknown command 'frobnicate'"},
      {"unknown option", {"list", "--bogus"}, kKeyHex, 2, "unknown option '--bogus'"},
      {"option of another command", {"version", "--json"}, kKeyHex, 2, "does not go with version"},
      {"get without a name", {"get"}, kKeyHex, 2, "get takes one NAME"},
      {"no command", {}, kKeyHex, 2, "Usage: tavro-fontctl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Tool(c.args, c.key);
    EXPECT_EQ(run.code, c.code) << run.err;
    // doctor reports on standard output, the other commands complain on standard error.
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    // No failing case may create the output file, including the two get cases.
    EXPECT_FALSE(fs::exists(out));
  }
}

// The key is taken from --key-file first (before or after the command, as "--key-file X" or
// "--key-file=X"), then the variable, then the bundle file. A named key file that does not exist
// gives 6 even though the variable holds the right key.
TEST_F(FontctlTest, TheKeyComesFromTheKeyFileOptionElseTheBundle) {
  ASSERT_NE(StartService(), 0);
  const std::string right = dir_.path() + "/right.key";
  std::ofstream(right) << kKeyHex << "\n";
  // The bundle file holds the right key, so the second case gets 4 only because the wrong key in
  // the variable wins.
  std::ofstream(resources() + "/signing.key") << kKeyHex << "\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> env_key;
    int code;
  };
  const std::vector<Case> cases = {
      {"bundle file, no variable", {"version"}, std::nullopt, 0},
      {"the variable before the bundle file", {"version"}, kOtherKeyHex, 4},
      {"--key-file before the variable", {"--key-file", right, "version"}, kOtherKeyHex, 0},
      {"--key-file after the command", {"version", "--key-file=" + right}, kOtherKeyHex, 0},
      {"--key-file that is not there", {"--key-file", right + ".no", "version"}, kKeyHex, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Tool(c.args, c.env_key);
    EXPECT_EQ(run.code, c.code) << run.err;
    // In no case may the key's text appear in either stream.
    EXPECT_EQ(run.err.find(kKeyHex), std::string::npos);
    EXPECT_EQ(run.out.find(kKeyHex), std::string::npos);
  }
}

// PortBlocker holds the first port of the list, so the service must take the second. The tool must
// also move past the held port without waiting on it.
TEST_F(FontctlTest, APortHeldByAnotherProgramIsPassedOverNotWaitedOn) {
  PortBlocker blocker(31248);
  ASSERT_TRUE(blocker.ok()) << "port 31248 is used by something else";
  ASSERT_EQ(StartService(), 32496);

  const ToolRun version = Tool({"version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, "v1.0.3\n");

  const ToolRun doctor = Tool({"doctor"});
  EXPECT_EQ(doctor.code, 0) << doctor.out << doctor.err;
  // The padding in these lines is part of what doctor must print.
  for (const std::string line : {
           "port 31248:   held by another program (no answer within 2 s)\n",
           "service:     running on 127.0.0.1:32496 (v1.0.3)\n",
           "key:         from TAVRO_FONT_SIGNING_KEY, accepted\n",
           "font folders:\n",
       }) {
    EXPECT_NE(doctor.out.find(line), std::string::npos) << doctor.out;
  }
  EXPECT_NE(doctor.out.find("\nfull listing: "), std::string::npos) << doctor.out;

  // With the service gone, the held port does not keep the tool from saying so.
  service_->Kill();
  const ToolRun none = Tool({"version"});
  EXPECT_EQ(none.code, 3) << none.err;
  EXPECT_NE(none.err.find("no service found on 127.0.0.1"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("port 31248: no answer within 2 s"), std::string::npos) << none.err;
  const ToolRun doctor_none = Tool({"doctor"});
  // doctor also exits 3 but reports on standard output.
  EXPECT_EQ(doctor_none.code, 3) << doctor_none.out;
  EXPECT_NE(doctor_none.out.find("service:     not found"), std::string::npos) << doctor_none.out;
}

// No service is started here. Every way of asking for help, general or per command, prints the
// usage with the exit code table and ends with 0.
TEST_F(FontctlTest, HelpForEachCommandListsTheExitCodes) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"help"},
                                             {"version", "--help"},
                                             {"list", "-h"},
                                             {"help", "get"},
                                             {"doctor", "--help"}}) {
    // The trace joins the first two arguments, e.g. "help get".
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Usage: tavro-fontctl")) << run.out;
    EXPECT_NE(run.out.find("Exit codes:"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace tavro::test
