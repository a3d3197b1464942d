#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

size_t PageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

size_t RoundUpToPage(size_t n) {
  const size_t page = PageSize();
  return (n + page - 1) / page * page;
}

// Each thread's arena: how much address space it reserves, and how many files it maps before it
// takes them all back. Files bigger than the arena get mappings of their own.
constexpr size_t kArenaBytes = size_t{16} << 20;
constexpr size_t kBatchFiles = MappedFile::kMappingsKeptPerThread;

// Address space held in reserve: no access, no memory or swap set aside for it.
#ifdef MAP_NORESERVE
constexpr int kReserveFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#else
constexpr int kReserveFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

}  // namespace

// Unmapping a file that has been read ends in a TLB flush, and on a virtual machine every flush
// is a trip through the hypervisor: describing many small files one mapping at a time spent
// more time in those flushes than in the font library. So each thread maps its files side by
// side into one stretch of address space reserved up front, and takes a whole batch of them back
// with a single call, which flushes once. The batch size bounds how many pages of files already
// described stay mapped (and counted as resident) until that call.
struct MappedFile::Arena {
  char* base = nullptr;
  size_t capacity = 0;
  // Owned by the thread that made the arena.
  size_t used = 0;       // bytes from base handed out since the last release, guard pages included
  size_t files = 0;      // mappings made since the last release
  bool retired = false;  // takes no more files; see Retire
  char* hole = nullptr;  // in a retired arena: a range that may no longer be ours
  size_t hole_size = 0;
  // The live mappings in the arena, plus one for the thread that made it while it runs. The
  // arena goes back to the system when this reaches zero, on whichever thread that happens.
  std::atomic<size_t> refs{1};

  bool Full() const { return files >= kBatchFiles; }

  // Only the owning thread, and only while none of its mappings is alive: refs is 1 then, and
  // only the owner can raise it.
  bool Idle() const { return refs.load(std::memory_order_acquire) == 1; }

  // Takes back every mapping of the batch in one go. Mapping the reserve over the used range
  // replaces the files' mappings without ever leaving the range free for another mmap to land in.
  void ReleaseBatch() {
    if (used != 0 &&
        ::mmap(base, used, PROT_NONE, kReserveFlags | MAP_FIXED, -1, 0) == MAP_FAILED) {
      // Some of the range may be free now, and taken by someone else any time: it is never
      // unmapped, and what is left of the batch's mappings stays until the process ends.
      Retire(base, used);
    }
    used = 0;
    files = 0;
  }

  // After a failed mapping over [at, at + size) the range may be free, and another mmap may take
  // it: it is left alone from now on, and the arena takes no more files.
  void Retire(char* at, size_t size) {
    if (retired) {  // one hole covering both: ranges between them are left alone as well
      char* const end = std::max(hole + hole_size, at + size);
      hole = std::min(hole, at);
      hole_size = static_cast<size_t>(end - hole);
    } else {
      hole = at;
      hole_size = size;
    }
    retired = true;
  }

  // Maps `size` bytes of `fd` into the arena. nullptr: no room, or the mapping failed (errno).
  char* Map(int fd, size_t size) {
    if (retired) return nullptr;
    const size_t span = RoundUpToPage(size);
    // A guard page after each file keeps a read past one file's end from landing in the next.
    const size_t step = span + PageSize();
    if (step > capacity) return nullptr;
    if ((Full() || used + step > capacity) && Idle()) ReleaseBatch();
    if (retired || Full() || used + step > capacity) return nullptr;
    char* const at = base + used;
    if (::mmap(at, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
      const int err = errno;
#ifdef MAP_FIXED_NOREPLACE
      // Put the reserve back where the file should have gone, unless someone took the range.
      if (::mmap(at, span, PROT_NONE, kReserveFlags | MAP_FIXED_NOREPLACE, -1, 0) != at)
        Retire(at, span);
#else
      Retire(at, span);
#endif
      errno = err;
      return nullptr;
    }
    used += step;
    ++files;
    refs.fetch_add(1, std::memory_order_relaxed);
    return at;
  }

  // The arena of this thread; nullptr before its first file, after the thread has let it go, or
  // when no address space could be reserved.
  static thread_local Arena* this_thread;
  static thread_local bool tried;

  static Arena* ForThisThread() {
    if (this_thread != nullptr || tried) return this_thread;
    tried = true;
    void* p = ::mmap(nullptr, kArenaBytes, PROT_NONE, kReserveFlags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Gives up the thread's hold on its arena when the thread ends; mappings still alive
    // elsewhere keep it until the last of them goes.
    struct Owner {
      ~Owner() {
        if (this_thread != nullptr) Drop(std::exchange(this_thread, nullptr));
      }
    };
    thread_local Owner owner;
    auto* arena = new Arena;
    arena->base = static_cast<char*>(p);
    arena->capacity = kArenaBytes;
    this_thread = arena;
    return arena;
  }

  static void Drop(Arena* arena) {
    if (arena->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) arena->ReturnToSystem();
  }

  void ReturnToSystem() {
    if (retired) {
      char* const end = base + capacity;
      char* const hole_end = hole + hole_size;
      if (hole > base) ::munmap(base, static_cast<size_t>(hole - base));
      if (end > hole_end) ::munmap(hole_end, static_cast<size_t>(end - hole_end));
    } else {
      ::munmap(base, capacity);
    }
    delete this;
  }
};

thread_local MappedFile::Arena* MappedFile::Arena::this_thread = nullptr;
thread_local bool MappedFile::Arena::tried = false;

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
    const auto size = static_cast<size_t>(st.st_size);
    Arena* const arena = Arena::ForThisThread();
    char* p = arena != nullptr ? arena->Map(fd, size) : nullptr;
    if (p != nullptr) {
      f.arena_ = arena;
    } else {
      void* own = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (own == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        return MakeError("read " + path + ": " + Reason(err));
      }
      p = static_cast<char*>(own);
    }
    f.data_ = p;
    f.size_ = size;
  }
  ::close(fd);  // the mapping keeps the file's pages reachable
  return f;
}

void MappedFile::Unmap() {
  if (data_ == nullptr) return;
  Arena* const arena = std::exchange(arena_, nullptr);
  if (arena == nullptr) {
    ::munmap(data_, size_);
  } else if (arena == Arena::this_thread) {
    // The owner holds a reference too, so this never drops the last one. Once the batch is full
    // and this was its last live mapping, it goes now rather than at the next file, so that an
    // idle thread keeps no file pages mapped.
    arena->refs.fetch_sub(1, std::memory_order_acq_rel);
    if ((arena->Full() || arena->retired) && arena->Idle()) arena->ReleaseBatch();
  } else {
    Arena::Drop(arena);
  }
  data_ = nullptr;
  size_ = 0;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      arena_(std::exchange(other.arena_, nullptr)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    arena_ = std::exchange(other.arena_, nullptr);
  }
  return *this;
}

MappedFile::~MappedFile() {
  Unmap();
}

void ReleaseClosedMappings() {
  MappedFile::Arena* const arena = MappedFile::Arena::this_thread;
  if (arena != nullptr && !arena->retired && arena->Idle()) arena->ReleaseBatch();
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
