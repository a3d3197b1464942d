/*
 * Test helpers that run programs. They provide temporary directories removed on destruction, a
 * copy of the executable laid out as an app bundle, and a child process started with fork and
 * execve. The child's environment is the parent's, with the given variables set or removed, and
 * its standard output and error go to files in a private temporary directory that Stdout and
 * Stderr read back. Wait polls until a deadline; Kill and the destructor end and reap the child.
 * reaped_ is checked first, so no process is waited for twice.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavro::test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file can't be opened, the stream yields no characters and the result is empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so templ then holds the path it created.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Uses the error_code overload, so a failed removal never throws from the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string MakeBundleCopy(const std::string& dir, const std::string& executable) {
  namespace fs = std::filesystem;
  const fs::path macos = fs::path(dir) / "TavroLocalFont.app/Contents/MacOS";
  const fs::path resources = fs::path(dir) / "TavroLocalFont.app/Contents/Resources";
  fs::create_directories(macos);
  fs::create_directories(resources);
  const fs::path src(executable);
  const fs::path dst = macos / src.filename();
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
  // Whatever the build put beside the executable (the font library) comes along.
  const fs::path built_resources = src.parent_path().parent_path() / "Resources";
  std::error_code ec;
  // If that directory is missing, ec is set and the loop runs zero times.
  for (const auto& entry : fs::directory_iterator(built_resources, ec)) {
    // Not the key, and not the launch-agent file: a test run must not install an agent that
    // points into the build tree into the user's real agent folder.
    const std::string name = entry.path().filename().string();
    if (name == "signing.key" || name.starts_with("com.morvalent.")) continue;
    fs::copy(entry.path(), resources / entry.path().filename(),
             fs::copy_options::overwrite_existing, ec);
  }
  return dst.string();
}

ChildProcess::ChildProcess(const std::string& path,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::vector<std::string>& args, int max_descriptors)
    : path_(path) {
  std::string templ = (std::filesystem::temp_directory_path() / "tavro-child-XXXXXX").string();
  // If no directory can be made, no child is started.
  if (mkdtemp(templ.data()) == nullptr) return;
  dir_ = templ;

  // A map keyed by name, so a variable from `env` replaces the inherited one, and nullopt removes
  // it.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> flat;
  for (const auto& [k, v] : vars)
    flat.push_back(k + "=" + v);
  // envp points into `flat`, which stays alive in the child because fork copies the whole address
  // space.
  std::vector<char*> envp;
  for (auto& s : flat)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string out = dir_ + "/stdout";
  const std::string err = dir_ + "/stderr";

  pid_ = fork();
  if (pid_ == 0) {
    // Runs only in the child: redirect output, set the limit, then execve.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    if (max_descriptors > 0) {
      // Sets the soft and the hard limit to the same value, so the child can't raise it.
      const rlimit lim{static_cast<rlim_t>(max_descriptors), static_cast<rlim_t>(max_descriptors)};
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    // Exit code 127 means execve itself failed.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  Kill();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // Returns nullopt when there is no child, when it was already reaped, or on timeout; otherwise
  // it returns the raw waitpid status, to be decoded with WIFEXITED and the like.
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Blocks until the killed child is reaped, so no zombie is left behind.
  waitpid(pid_, &status, 0);
  reaped_ = true;
}

std::string ChildProcess::Stdout() const {
  return ReadFile(dir_ + "/stdout");
}
std::string ChildProcess::Stderr() const {
  return ReadFile(dir_ + "/stderr");
}

}  // namespace tavro::test
