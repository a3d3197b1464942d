// Describes every face of a list of font files the way the service does, and reports how long
// it took and how much memory it needed.
//
//   describe_fonts [--threads N] [FILE_LIST]
//
// FILE_LIST holds one path per line; without it, or with "-", the list is read from standard
// input. The files are spread over N workers (all cores by default), the records are joined in
// file order and encoded as the service's JSON array. The report goes to standard error as
// "key value" lines: files, faces, unreadable, json_bytes, threads, seconds, peak_rss_kib.
// Standard output carries the font description's diagnostic lines, which are expected for
// broken files.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/skfont.h"

namespace {

int Usage() {
  std::cerr << "usage: describe_fonts [--threads N] [FILE_LIST]\n";
  return 2;
}

std::vector<std::string> ReadLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// What one file gave: its records, or nothing when it could not be read or opened.
struct FileResult {
  std::vector<tavro::lib::FontSetInfo> records;
  bool readable = true;
};

long PeakRssKib() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return usage.ru_maxrss;  // kibibytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::string list_path = "-";
  bool have_list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads") {
      if (++i >= argc) return Usage();
      const std::string_view value = argv[i];
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n == 0) return Usage();
      threads = n;
    } else if (!have_list && (arg == "-" || !arg.starts_with("-"))) {
      list_path = std::string(arg);
      have_list = true;
    } else {
      return Usage();
    }
  }

  std::vector<std::string> paths;
  if (list_path == "-") {
    paths = ReadLines(std::cin);
  } else {
    std::ifstream in(list_path);
    if (!in) {
      std::cerr << "describe_fonts: cannot read " << list_path << "\n";
      return 1;
    }
    paths = ReadLines(in);
  }
  threads = std::min<unsigned>(threads, std::max<std::size_t>(paths.size(), 1));

  const auto start = std::chrono::steady_clock::now();

  std::vector<FileResult> results(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= paths.size()) return;
      auto described = tavro::lib::SkFontType(paths[i]);
      if (described) {
        results[i].records = std::move(described.value());
      } else {
        results[i].readable = false;
      }
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back(work);
  for (std::thread& worker : workers)
    worker.join();

  std::size_t face_count = 0;
  std::size_t unreadable = 0;
  for (const FileResult& result : results) {
    face_count += result.records.size();
    if (!result.readable) ++unreadable;
  }
  std::vector<tavro::lib::FontSetInfo> records;
  records.reserve(face_count);
  for (FileResult& result : results) {
    for (auto& record : result.records)
      records.push_back(std::move(record));
    result.records = {};
  }
  const std::string json = tavro::lib::EncodeFontList(records);

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::fprintf(stderr,
               "files %zu\nfaces %zu\nunreadable %zu\njson_bytes %zu\nthreads %u\n"
               "seconds %.6f\npeak_rss_kib %ld\n",
               paths.size(), records.size(), unreadable, json.size(), threads, elapsed.count(),
               PeakRssKib());
  return 0;
}
