#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/mapped_file.h"

namespace tavro::platform {
namespace {

std::string Reason(int err) {
  return std::strerror(err);
}

// Per thread: where a guarded call resumes after a bus error.
thread_local sigjmp_buf* guard_target = nullptr;

struct sigaction previous_bus_action;

void OnBusError(int sig, siginfo_t* info, void* context) {
  if (guard_target != nullptr) siglongjmp(*guard_target, 1);
  // Not ours: hand the signal to whoever handled it before, or let it end the process.
  if (previous_bus_action.sa_flags & SA_SIGINFO) {
    if (previous_bus_action.sa_sigaction != nullptr) {
      previous_bus_action.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous_bus_action.sa_handler != SIG_IGN &&
             previous_bus_action.sa_handler != SIG_DFL) {
    previous_bus_action.sa_handler(sig);
    return;
  }
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &previous_bus_action);
  });
}

}  // namespace

Result<MappedFile> MappedFile::Open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return MakeError("open " + path + ": " + Reason(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return MakeError("read " + path + ": " + Reason(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return MakeError("read " + path + ": " +
                     (S_ISDIR(st.st_mode) ? Reason(EISDIR) : "not a regular file"));
  }
  MappedFile f;
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return MakeError("read " + path + ": " + Reason(err));
    }
    f.data_ = static_cast<char*>(p);
    f.size_ = static_cast<size_t>(st.st_size);
  }
  ::close(fd);  // the mapping keeps the file's pages reachable
  return f;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

bool RunGuardedAgainstBusError(void (*fn)(void*), void* arg) {
  InstallBusHandler();
  sigjmp_buf target;
  sigjmp_buf* const outer = guard_target;
  if (sigsetjmp(target, 1) != 0) {
    guard_target = outer;
    return false;
  }
  guard_target = &target;
  fn(arg);
  guard_target = outer;
  return true;
}

}  // namespace tavro::platform
