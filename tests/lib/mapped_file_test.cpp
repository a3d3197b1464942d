// Mapped files: the bytes of every file while its mapping lives, whatever happens to the other
// mappings of the thread; how many mappings are kept once files are closed; files cut short.
#include "platform/mapped_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

namespace tavro::platform {
namespace {

// Sizes around page boundaries, a file of fewer bytes than a page, an empty file and files of
// several pages.
constexpr size_t kSizes[] = {1, 4095, 4096, 4097, 0, 70'000, 300'001, 12'288};

class MappedFileTest : public testing::Test {
 protected:
  // Bytes that differ from one file to the next and from one page to the next.
  static std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 12)) & 0xff);
    return bytes;
  }

  std::string Make(size_t size, unsigned seed) {
    const std::string path = dir_.path() + "/f" + std::to_string(seed);
    std::ofstream(path, std::ios::binary) << Bytes(size, seed);
    return path;
  }

  struct Opened {
    MappedFile file;
    size_t size;
    unsigned seed;
  };

  Opened Open(size_t size, unsigned seed) {
    auto file = MappedFile::Open(Make(size, seed));
    EXPECT_TRUE(file.has_value()) << file.error().message;
    return {file ? std::move(file.value()) : MappedFile{}, size, seed};
  }

  static bool HasItsBytes(const Opened& o) {
    if (o.file.size() != o.size) return false;
    return std::string_view(o.file.data(), o.file.size()) == Bytes(o.size, o.seed);
  }

  // Checks that the kernel lists at most `limit` mappings of files in the scratch folder for
  // this process (where there is a /proc to ask).
  void ExpectMappingsHereAtMost(size_t limit) const {
    std::ifstream maps("/proc/self/maps");
    if (!maps) return;
    const std::string prefix = dir_.path() + "/";
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
      const size_t path = line.find('/');
      if (path != std::string::npos && line.compare(path, prefix.size(), prefix) == 0) ++count;
    }
    EXPECT_LE(count, limit);
  }

  // Runs `body` on a new thread, which starts with no mappings of its own.
  static void OnAThreadOfItsOwn(const std::function<void()>& body) { std::thread(body).join(); }

  test::TempDir dir_;
};

constexpr size_t kKept = MappedFile::kMappingsKeptPerThread;

TEST_F(MappedFileTest, FilesOpenedOneAfterAnotherEachGiveTheirBytes) {
  OnAThreadOfItsOwn([&] {
    for (unsigned i = 0; i < 10 * kKept; ++i) {
      SCOPED_TRACE(i);
      {
        const Opened o = Open(kSizes[i % std::size(kSizes)], i);
        EXPECT_TRUE(HasItsBytes(o));
      }
      ExpectMappingsHereAtMost(kKept);
    }
  });
}

TEST_F(MappedFileTest, LiveMappingsKeepTheirBytesWhileOthersAreMovedAndClosedInAnyOrder) {
  OnAThreadOfItsOwn([&] {
    std::vector<Opened> live;
    for (unsigned i = 0; i < 3 * kKept + 5; ++i)
      live.push_back(Open(kSizes[i % std::size(kSizes)], i));
    // Some are moved over others, which closes those.
    for (size_t from = live.size() - 1; from > 10; from -= 7) {
      Opened& to = live[from - 10];
      to.file = std::move(live[from].file);
      to.size = std::exchange(live[from].size, 0);
      to.seed = live[from].seed;
    }
    // Closed in an order unlike the one they were opened in: every fifth, round and round.
    const size_t n = live.size();
    ASSERT_NE(n % 5, 0u);
    for (size_t j = 0; j < n; ++j) {
      Opened& closing = live[(j * 5) % n];
      closing.file = MappedFile{};
      closing.size = 0;
      for (const Opened& o : live)
        EXPECT_TRUE(HasItsBytes(o)) << "after closing " << closing.seed << ": " << o.seed;
    }
    live.clear();
    // With all of them gone, files opened one by one are taken back again.
    for (unsigned i = 100; i < 100 + 3 * kKept; ++i) {
      EXPECT_TRUE(HasItsBytes(Open(4096, i)));
      ExpectMappingsHereAtMost(kKept);
    }
  });
}

TEST_F(MappedFileTest, AMovedOutMappingOutlivesTheThreadThatOpenedIt) {
  std::vector<Opened> kept;
  std::thread opener([&] {
    for (unsigned i = 0; i < 2 * kKept + 3; ++i) {
      Opened o = Open(kSizes[i % std::size(kSizes)] + 1, i);
      if (i % 5 == 0) kept.push_back(std::move(o));
    }
  });
  opener.join();
  ASSERT_EQ(kept.size(), 7u);
  for (const Opened& o : kept)
    EXPECT_TRUE(HasItsBytes(o)) << o.seed;
  kept.clear();
  // Nothing of the ended thread stays mapped once its last mapping is gone.
  ExpectMappingsHereAtMost(0);

  std::thread closes_all([&] {
    for (unsigned i = 0; i < kKept + 1; ++i)
      EXPECT_TRUE(HasItsBytes(Open(5000, 100 + i)));
  });
  closes_all.join();
  ExpectMappingsHereAtMost(0);
}

TEST_F(MappedFileTest, MappingsClosedOnAnotherThreadWhileTheirOwnerGoesOn) {
  OnAThreadOfItsOwn([&] {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Opened> handed;
    bool done = false;
    std::thread closer([&] {
      std::unique_lock lock(mutex);
      for (;;) {
        ready.wait(lock, [&] { return done || !handed.empty(); });
        if (handed.empty()) return;
        Opened o = std::move(handed.front());
        handed.pop_front();
        lock.unlock();
        EXPECT_TRUE(HasItsBytes(o)) << o.seed;
        lock.lock();
      }
    });
    for (unsigned i = 0; i < 8 * kKept; ++i) {
      Opened o = Open(kSizes[i % std::size(kSizes)], i);
      if (i % 3 == 0) {
        std::lock_guard lock(mutex);
        handed.push_back(std::move(o));
        ready.notify_one();
      } else {
        EXPECT_TRUE(HasItsBytes(o)) << i;
      }
    }
    {
      std::lock_guard lock(mutex);
      done = true;
      ready.notify_one();
    }
    closer.join();
    for (unsigned i = 0; i < 2 * kKept; ++i)
      EXPECT_TRUE(HasItsBytes(Open(4096, 1000 + i)));
    ExpectMappingsHereAtMost(kKept);
  });
}

TEST_F(MappedFileTest, AFileBiggerThanAThreadsReserveBetweenSmallOnes) {
  OnAThreadOfItsOwn([&] {
    // A thread reserves 16 MiB for its mappings.
    std::vector<Opened> live;
    live.push_back(Open(70'000, 1));
    live.push_back(Open((size_t{24} << 20) + 5, 2));
    live.push_back(Open(4097, 3));
    live.push_back(Open((size_t{15} << 20), 4));
    live.push_back(Open(4097, 5));
    for (const Opened& o : live)
      EXPECT_TRUE(HasItsBytes(o)) << o.seed;
    live.clear();
    for (unsigned i = 0; i < 2 * kKept; ++i)
      EXPECT_TRUE(HasItsBytes(Open(4096, 10 + i)));
    ExpectMappingsHereAtMost(kKept);
  });
}

// Reads one byte; false when that ended in a bus error.
bool Touch(const char* at) {
  struct Read {
    const char* at;
    char value;
  } read{at, 0};
  return RunGuardedAgainstBusError(
      [](void* arg) {
        auto* r = static_cast<Read*>(arg);
        r->value = *static_cast<const volatile char*>(r->at);
      },
      &read);
}

TEST_F(MappedFileTest, AFileCutShortAmongLiveMappingsFaultsOnlyBeyondItsNewEnd) {
  OnAThreadOfItsOwn([&] {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
      const char* name;
      size_t size;
      size_t cut_to;
    };
    const Case cases[] = {
        {"to nothing", 3 * page, 0},
        {"to one page", 3 * page, page},
        {"to a page and a byte", 17 * page + 100, page + 1},
    };
    unsigned seed = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<Opened> live;
      live.push_back(Open(5000, seed++));
      live.push_back(Open(c.size, seed++));
      live.push_back(Open(5000, seed++));
      const Opened& cut = live[1];
      ASSERT_EQ(::truncate((dir_.path() + "/f" + std::to_string(cut.seed)).c_str(),
                           static_cast<off_t>(c.cut_to)),
                0);
      // What is left of the last page reads as before; the pages after it are gone.
      const size_t first_page_gone = (c.cut_to + page - 1) / page * page;
      EXPECT_FALSE(Touch(cut.file.data() + first_page_gone));
      EXPECT_FALSE(Touch(cut.file.data() + c.size - 1));
      if (c.cut_to > 0) {
        EXPECT_TRUE(Touch(cut.file.data() + c.cut_to - 1));
        EXPECT_TRUE(std::string_view(cut.file.data(), c.cut_to) == Bytes(c.cut_to, cut.seed));
      }
      EXPECT_TRUE(HasItsBytes(live[0]));
      EXPECT_TRUE(HasItsBytes(live[2]));
    }
    // The thread goes on mapping files as before.
    for (unsigned i = 0; i < 2 * kKept; ++i)
      EXPECT_TRUE(HasItsBytes(Open(4096, 100 + i)));
    ExpectMappingsHereAtMost(kKept);
  });
}

}  // namespace
}  // namespace tavro::platform
