// Child processes for end-to-end tests: started with extra environment, output kept in files,
// and ended by the test that started them, never by anyone else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

class ChildProcess {
 public:
  // Starts `path` with `args`. `env` entries are added to (or, with an empty optional,
  // removed from) the test's own environment.
  // `max_descriptors`, when set, is the child's limit on open descriptors.
  ChildProcess(const std::string& path,
               const std::map<std::string, std::optional<std::string>>& env,
               const std::vector<std::string>& args = {}, int max_descriptors = 0);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& path() const { return path_; }
  bool started() const { return pid_ > 0; }
  // Waits for the child to end; its wait status, or nothing on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Kill();
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::string path_;
  bool reaped_ = false;
  std::string dir_;
};

// A scratch folder, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Copies the built executable into <dir>/TavroLocalFont.app/Contents/MacOS with an empty
// Contents/Resources beside it. Returns the copy's path.
std::string MakeBundleCopy(const std::string& dir, const std::string& executable);

std::string ReadFile(const std::string& path);

}  // namespace tavro::test
