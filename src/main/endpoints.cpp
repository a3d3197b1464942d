#include "main/endpoints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "gather/findfont.h"
#include "json/json.h"
#include "lib/skfont.h"
#include "main/conventions.h"
#include "main/sign.h"
#include "platform/memory.h"
#include "sniff/sniff.h"

namespace tavro::service {

std::mutex countGuard;

namespace {

constexpr size_t kManyFiles = 1000;

// Closes a descriptor on every way out.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

void sendFontList(http::ResponseWriter& w, std::vector<std::string> files) {
  writeCommonHeaders(w);
  setJsonContentType(w);
  const bool large = files.size() >= kManyFiles;
  // The answer goes out while the files are described; a peer that leaves ends the describing.
  lib::StreamFontList(std::move(files), [&w](std::string_view piece) { return w.Write(piece); });
  // A listing of many files left freed memory in the heaps of the threads that described them;
  // the idle service gives it back. Small listings, which come often, leave too little to be
  // worth the walk over the heaps.
  if (large) platform::ReturnFreedMemory();
}

}  // namespace

void getVersion(http::ResponseWriter& w, const http::Request& r) {
  if (auto err = sign(r); !err) {
    sendError(w, err.error().message);
    return;
  }
  const std::string body = json::Quote(version);
  writeCommonHeaders(w);
  setJsonContentType(w);
  w.Write(body);
}

void listFontInfo(http::ResponseWriter& w, const http::Request& r, const EndpointOptions& o) {
  if (auto err = sign(r); !err) {
    sendError(w, err.error().message);
    return;
  }
  // Held until the body has been written, on every way out.
  std::lock_guard lock(countGuard);
  sendFontList(w, gather::List(o.font_directories()));
}

void listFontInfoWithPath(http::ResponseWriter& w, const http::Request& r) {
  if (auto err = sign(r); !err) {
    sendError(w, err.error().message);
    return;
  }
  sendFontList(w, gather::ListFontFromDir(r.query.First("path")));
}

void getFontfile(http::ResponseWriter& w, const http::Request& r, const EndpointOptions& o) {
  if (auto err = sign(r); !err) {
    sendError(w, err.error().message);
    return;
  }
  const std::string fn = r.query.First("fn");
  if (fn.empty()) {
    sendError(w, "file name can not be empty");
    return;
  }
  auto found = gather::Find(fn, o.font_directories());
  if (!found) {
    sendError(w, found.error().message);
    return;
  }
  const std::string& path = found.value();
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; it is refused just below.
  FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    sendError(w, "open " + path + ": " + std::strerror(errno));
    return;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    sendError(w, "stat " + path + ": " + std::strerror(errno));
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    // A device or FIFO would never end or block the request; only regular files are served.
    sendError(w, "open " + path + ": not a regular file");
    return;
  }
  char head[sniff::kSniffLength] = {};
  (void)::pread(file.fd, head, sizeof head, 0);  // a short or failed read leaves zeros

  writeCommonHeaders(w);
  w.header().Set("Content-Disposition", "attachment; filename=" + fn);
  w.header().Set("Content-Type", sniff::DetectContentType(std::string_view(head, sizeof head)));
  w.header().Set("Content-Length", std::to_string(info.st_size));
  w.SendFile(file.fd, 0, static_cast<int64_t>(info.st_size));
}

Result<void> RegisterEndpoints(http::Router& routes, EndpointOptions options) {
  if (!options.font_directories) {
    options.font_directories = [] { return gather::getFontDirectories(); };
  }
  auto o = std::make_shared<const EndpointOptions>(std::move(options));
  if (auto r = routes.Handle("/font/list", [o](http::ResponseWriter& w,
                                               const http::Request& q) { listFontInfo(w, q, *o); });
      !r) {
    return r;
  }
  if (auto r = routes.Handle("/font/file", [o](http::ResponseWriter& w,
                                               const http::Request& q) { getFontfile(w, q, *o); });
      !r) {
    return r;
  }
  // The version answer needs neither the disk nor a lock: it runs on the network thread.
  if (auto r = routes.Handle("/font/version", getVersion, http::Dispatch::kImmediate); !r) {
    return r;
  }
  return routes.Handle("/font/list/path", listFontInfoWithPath);
}

}  // namespace tavro::service
