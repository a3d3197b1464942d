#include "lib/skfont.h"

#include <skia/skia_font.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "json/json.h"
#include "json/reader.h"
#include "platform/mapped_file.h"

namespace tavro::lib {
namespace {

// Owners of what the library hands out. Declared in the order of acquisition, they release in
// the reverse order when their scope ends.
struct FontSetDeleter {
  void operator()(void* p) const { freeFontSet(p); }
};
struct TypefaceDeleter {
  void operator()(void* p) const { freeTypeface(p); }
};
struct StringDeleter {
  void operator()(char* p) const { freeString(p); }
};
using FontSetHandle = std::unique_ptr<void, FontSetDeleter>;
using TypefaceHandle = std::unique_ptr<void, TypefaceDeleter>;
using LibString = std::unique_ptr<char, StringDeleter>;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StripExtension(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// The part of SkFontType that touches the mapped bytes, run under the bus-error guard.
struct Describe {
  const platform::MappedFile* file;
  const std::string* path;
  const std::string* file_name;
  std::vector<FontSetInfo>* records;
  std::string error;  // set when the file cannot be opened or counted

  static void Run(void* self) { static_cast<Describe*>(self)->Go(); }

  void Go() {
    FontSetHandle set;
    if (file->size() > 0) set.reset(openFontSet(file->data(), file->size()));
    if (!set) {
      WriteLine("sk open font return nil, fileName: " + *file_name);
      error = "sk open font return nil";
      return;
    }
    const int count = getTypefaceCount(set.get());
    if (count == 0) {
      WriteLine("sk get font count return 0, fileName: " + *file_name);
      error = "sk get font count return 0";
      return;
    }
    LibString styles_text(getFontStyleNamesByFontData(file->data(), file->size()));
    if (!styles_text) {
      WriteLine("sk get font stylesName nil, fileName: " + *file_name);
      return;
    }
    const std::vector<std::string> styles = SplitAtCommas(styles_text.get());
    if (count < 0 || static_cast<size_t>(count) != styles.size()) {
      WriteLine("fileName: " + *file_name + ", fontCount: " + std::to_string(count) +
                ", not match stylesName: " + FormatList(styles));
      return;
    }
    const std::string font_name = StripExtension(*file_name);
    for (int i = 0; i < count; ++i) {
      auto face = parseFont(set.get(), static_cast<unsigned long>(i));
      if (!face) {
        WriteLine("parseFont err: " + face.error().message + ", fileName: " + *file_name);
        continue;
      }
      FontSetInfo& info = face.value();
      info.FileName = *file_name;
      info.FontName = font_name;
      info.Path = *path;
      info.Style = styles[static_cast<size_t>(i)];
      records->push_back(std::move(info));
    }
  }
};

}  // namespace

std::vector<FontFamilyInfo> decodeFamilyNames(std::string_view text) {
  std::string cleaned(text);
  std::erase(cleaned, '\n');
  std::vector<FontFamilyInfo> out;
  const auto doc = json::Parse(cleaned);
  if (!doc || doc->type != json::Value::Type::kArray) return out;
  out.reserve(doc->items.size());
  for (const json::Value& item : doc->items) {
    FontFamilyInfo entry;
    if (item.type == json::Value::Type::kObject) {
      for (const auto& [name, value] : item.members) {
        if (value.type != json::Value::Type::kString) continue;
        if (EqualsIgnoreAsciiCase(name, "fontFamily")) {
          entry.FontFamily = value.text;
        } else if (EqualsIgnoreAsciiCase(name, "language")) {
          entry.Language = value.text;
        }
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<FontSetInfo> parseFont(void* font_set, unsigned long index) {
  TypefaceHandle face(getTypeface(font_set, index));
  if (!face) return MakeError("getTypeface nil");
  LibString family(getFontFamilyNames(face.get()));
  if (!family) return MakeError("getFontFamilyName nil");
  FontSetInfo info;
  info.FamilyName = decodeFamilyNames(family.get());
  LibString postscript(getFontPostscriptName(face.get()));
  if (!postscript) return MakeError("getFontPostscriptName nil");
  const int weight = getFontWeight(face.get());
  const int width = getFontWidth(face.get());
  const int italic = getFontItalic(face.get());
  info.PostScript = postscript.get();
  info.Stretch = FontStretch{width};
  info.Weight = FontWeight{weight};
  info.Slant = FontSlant{italic};
  return info;
}

Result<std::vector<FontSetInfo>> SkFontType(const std::string& path) {
  std::vector<FontSetInfo> records;
  if (path.empty()) return records;
  const std::string file_name = BaseName(path);
  auto file = platform::MappedFile::Open(path);
  if (!file) {
    WriteLine("SkFontType.ReadFile err: " + file.error().message + ", fileName: " + file_name);
    return file.error();
  }
  Describe job{&file.value(), &path, &file_name, &records, {}};
  if (!platform::RunGuardedAgainstBusError(&Describe::Run, &job)) {
    // The file shrank while the library read it: what was described of it is dropped.
    const std::string message = "read " + path + ": file changed while being read";
    WriteLine("SkFontType.ReadFile err: " + message + ", fileName: " + file_name);
    records.clear();
    return MakeError(message);
  }
  if (!job.error.empty()) return MakeError(job.error);
  return records;
}

namespace {

// Files are handed to threads in batches of consecutive files: a batch's records or text stay
// together, and the threads meet at the shared counter once per batch.
constexpr size_t kFilesPerBatch = 16;

size_t BatchCount(size_t files) {
  return (files + kFilesPerBatch - 1) / kFilesPerBatch;
}

// One past the last file of batch `b`.
size_t BatchEnd(size_t files, size_t b) {
  return std::min(files, (b + 1) * kFilesPerBatch);
}

// How many threads describe `batches` batches: up to `threads` (0: one per core), never more
// than there are batches, so a small folder is described on the calling thread alone.
unsigned WorkerCount(size_t batches, unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, batches)));
}

// Runs `work` on `workers` threads, the calling thread being one of them, and waits for all.
template <class Work>
void RunOnThreads(unsigned workers, Work work) {
  auto run = [&] {
    work();
    // Request threads live on after the listing: they keep no pages of the files it read.
    platform::ReleaseClosedMappings();
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < workers; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread does the rest
    }
  }
  run();
  for (auto& h : helpers)
    h.join();
}

// Describes the files of batch `b` in order and hands each record to `take`.
template <class Take>
void DescribeBatch(const std::vector<std::string>& files, size_t b, Take take) {
  for (size_t i = b * kFilesPerBatch; i < BatchEnd(files.size(), b); ++i) {
    auto records = SkFontType(files[i]);
    if (!records) continue;
    for (auto& info : records.value())
      take(info);
  }
}

}  // namespace

std::vector<FontSetInfo> DescribeFiles(const std::vector<std::string>& files, unsigned threads) {
  const size_t batches = BatchCount(files.size());
  std::vector<std::vector<FontSetInfo>> per_batch(batches);
  std::atomic<size_t> next{0};
  RunOnThreads(WorkerCount(batches, threads), [&] {
    for (size_t b = next++; b < batches; b = next++)
      DescribeBatch(files, b, [&](FontSetInfo& info) { per_batch[b].push_back(std::move(info)); });
  });

  size_t total = 0;
  for (const auto& r : per_batch)
    total += r.size();
  std::vector<FontSetInfo> out;
  out.reserve(total);
  for (auto& r : per_batch) {
    for (auto& info : r)
      out.push_back(std::move(info));
  }
  return out;
}

bool StreamFontList(std::vector<std::string> files, const FontListSink& sink, unsigned threads) {
  const size_t batches = BatchCount(files.size());
  // Batches described ahead of the next one to send. A slow reader then holds back the
  // describing, not the memory.
  constexpr size_t kAhead = 64;
  std::mutex mu;
  std::condition_variable room;
  std::vector<std::optional<std::string>> described(batches);  // text of batches not sent yet
  size_t next_to_describe = 0;
  size_t next_to_send = 0;
  bool sending = false;  // a thread is handing pieces to the sink
  bool refused = false;
  bool opened = false;  // the '[' went out; touched only by the sending thread

  // Every record goes after a comma; the first comma of the answer becomes its '['.
  auto send = [&](std::string& text) {
    if (text.empty()) return true;
    if (!opened) text.front() = '[';
    opened = true;
    return sink(text);
  };
  // Describes one batch and, unless another thread is at it, sends every batch whose turn has
  // come. Returns false when there is no batch left to describe or the sink refused.
  auto step = [&]() -> bool {
    size_t b = 0;
    {
      std::unique_lock lock(mu);
      room.wait(lock, [&] {
        return refused || next_to_describe >= batches || next_to_describe < next_to_send + kAhead;
      });
      if (refused || next_to_describe >= batches) return false;
      b = next_to_describe++;
    }
    std::string text;
    DescribeBatch(files, b, [&](const FontSetInfo& info) {
      text.push_back(',');
      AppendJson(text, info);
    });
    // The paths are in the text now.
    for (size_t i = b * kFilesPerBatch; i < BatchEnd(files.size(), b); ++i)
      std::string().swap(files[i]);
    std::unique_lock lock(mu);
    described[b] = std::move(text);
    // The thread that is sending takes this batch too when its turn comes.
    if (sending) return true;
    sending = true;
    while (!refused && next_to_send < batches && described[next_to_send]) {
      std::string piece = std::move(*described[next_to_send]);
      described[next_to_send].reset();
      ++next_to_send;
      lock.unlock();
      room.notify_all();
      const bool ok = send(piece);
      lock.lock();
      if (!ok) refused = true;
    }
    sending = false;
    room.notify_all();
    return !refused;
  };
  RunOnThreads(WorkerCount(batches, threads), [&] {
    while (step()) {
    }
  });
  if (refused) return false;
  return sink(opened ? "]" : "[]");
}

void AppendJson(std::string& out, const FontSetInfo& info) {
  out += "{\"PostScript\":";
  json::AppendString(out, info.PostScript);
  out += ",\"FileName\":";
  json::AppendString(out, info.FileName);
  out += ",\"FontName\":";
  json::AppendString(out, info.FontName);
  out += ",\"FamilyName\":[";
  for (size_t i = 0; i < info.FamilyName.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"font_family\":";
    json::AppendString(out, info.FamilyName[i].FontFamily);
    out += ",\"language\":";
    json::AppendString(out, info.FamilyName[i].Language);
    out.push_back('}');
  }
  out += "],\"Stretch\":";
  json::AppendInt(out, static_cast<int64_t>(info.Stretch));
  out += ",\"Weight\":";
  json::AppendInt(out, static_cast<int64_t>(info.Weight));
  out += ",\"Slant\":";
  json::AppendInt(out, static_cast<int64_t>(info.Slant));
  out += ",\"Style\":";
  json::AppendString(out, info.Style);
  out += ",\"Path\":";
  json::AppendString(out, info.Path);
  out.push_back('}');
}

std::string EncodeFontList(const std::vector<FontSetInfo>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJson(out, records[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace tavro::lib
