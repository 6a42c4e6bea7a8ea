/*
 * Answers a file request in two phases. ServeFile first settles the status, validators and byte
 * range, using ParseRange for the Range header, then leaves a callback in the response that the
 * HTTP library calls for the body after ServeFile has returned. The callback keeps its own copies
 * of the action and the file handle but refers to `stopping`, so that flag must outlive the
 * transfer. The close, stall and corrupt faults act inside the callback, piece by piece.
 */
#include "tools/devserver/static_files.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace devserver {

namespace {

std::string HttpDate(time_t t) {
  tm gm{};
  gmtime_r(&t, &gm);
  char buf[64];
  strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &gm);
  return buf;
}

// The digit check comes first because std::stoull would also accept leading spaces, a sign or
// trailing text.
bool ParseNumber(const std::string& s, unsigned long long* out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::stoull(s);
  return true;
}

}  // namespace

// Sleeps in 10 ms slices so that a stop is noticed soon; the steady clock keeps wall clock changes
// from altering the wait.
void InterruptibleSleep(int ms, const std::atomic<bool>& stopping) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// `out` is written only for kOk, so the caller's whole-file default survives the other results.
RangeResult ParseRange(const std::string& header, unsigned long long size, ByteRange* out) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0)
    return RangeResult::kNone;
  std::string spec = header.substr(prefix.size());
  if (spec.find(',') != std::string::npos)
    return RangeResult::kNone;
  size_t dash = spec.find('-');
  if (dash == std::string::npos)
    return RangeResult::kNone;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  unsigned long long first = 0, last = 0;
  if (a.empty()) {  // suffix: the last n bytes
    if (!ParseNumber(b, &last))
      return RangeResult::kNone;
    // An empty file has no last byte, and size - 1 below would wrap around.
    if (last == 0 || size == 0)
      return RangeResult::kUnsatisfiable;
    // For 1000 bytes, "bytes=-200" gives 800-999, and "bytes=-5000" is widened to the whole file,
    // 0-999.
    out->first = last >= size ? 0 : size - last;
    out->last = size - 1;
    return RangeResult::kOk;
  }
  if (!ParseNumber(a, &first))
    return RangeResult::kNone;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!ParseNumber(b, &last) || last < first) {
    return RangeResult::kNone;
  }
  // This also rejects every start in an empty file, so size - 1 below cannot wrap. For 1000 bytes,
  // "bytes=900-5000" passes and is cut to 900-999, while "bytes=1000-" is unsatisfiable.
  if (first >= size)
    return RangeResult::kUnsatisfiable;
  out->first = first;
  out->last = last >= size ? size - 1 : last;
  return RangeResult::kOk;
}

void ServeFile(const std::filesystem::path& file,
               const httplib::Request& req,
               httplib::Response& res,
               const ScenarioAction& action,
               const std::atomic<bool>& stopping) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(st.st_mtim.tv_sec) +
                     std::to_string(st.st_mtim.tv_nsec) + "\"";
  std::string last_modified = HttpDate(st.st_mtim.tv_sec);
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", last_modified);

  ByteRange range{0, size == 0 ? 0 : size - 1};
  bool partial = false;
  std::string range_header = req.get_header_value("Range");
  if (!action.no_ranges) {
    res.set_header("Accept-Ranges", "bytes");
    std::string if_range = req.get_header_value("If-Range");
    // If the file changed since the client's first part, the validator differs and the whole file
    // is sent with 200, so the client does not join pieces of two versions.
    bool validator_ok = if_range.empty() || if_range == etag || if_range == last_modified;
    if (!range_header.empty() && validator_ok) {
      RangeResult rr = ParseRange(range_header, size, &range);
      if (rr == RangeResult::kUnsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      partial = rr == RangeResult::kOk;
    }
  }
  // Both ends are inclusive: 800-999 is 200 bytes. An empty file needs its own case, as 0-0 would
  // count as one byte.
  unsigned long long length = size == 0 ? 0 : range.last - range.first + 1;
  res.status = partial ? 206 : 200;
  if (partial) {
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.last) + "/" + std::to_string(size));
  }
  // Shared ownership keeps the file open for as long as a copy of the callback exists. The deleter
  // tests for null because shared_ptr calls it even when fopen failed.
  std::shared_ptr<FILE> fp(std::fopen(file.c_str(), "rb"), [](FILE* f) {
    if (f)
      std::fclose(f);
  });
  if (!fp) {
    res.status = 500;
    return;
  }
  unsigned long long base = range.first;
  // Held through a pointer so that the pause happens once per response, even across copies of the
  // callback.
  auto stalled = std::make_shared<bool>(false);
  // Writes the body from `offset` (relative to the range), applying the scenario's faults.
  auto produce = [=, &stopping](size_t offset, httplib::DataSink& sink) -> bool {
    // Returning false aborts the transfer, leaving the body short. With close_after 100 and range
    // 800-999, the first call sends bytes 800-899 and the next, at offset 100, stops here.
    if (action.close_after >= 0 && static_cast<long long>(offset) >= action.close_after)
      return false;
    if (action.stall_after >= 0 && !*stalled &&
        static_cast<long long>(offset) >= action.stall_after) {
      *stalled = true;
      InterruptibleSleep(action.stall_ms, stopping);
    }
    if (stopping.load())
      return false;
    size_t want = 64 * 1024;
    // Pieces are trimmed to end exactly at the close or stall point, which a full 64 KiB piece
    // could overshoot. The checks above ensure that neither subtraction goes below zero.
    if (action.close_after >= 0)
      want = std::min<size_t>(want, action.close_after - offset);
    if (action.stall_after >= 0 && !*stalled)
      want = std::min<size_t>(want, action.stall_after - offset);
    want = std::min<unsigned long long>(want, length - offset);
    std::string buf(want, '\0');
    if (fseeko(fp.get(), static_cast<off_t>(base + offset), SEEK_SET) != 0)
      return false;
    size_t got = std::fread(buf.data(), 1, want, fp.get());
    if (got == 0)
      return false;
    buf.resize(got);
    // Tests the position in the file, not in the range, so a range that starts later arrives
    // unaltered.
    if (action.corrupt && base + offset == 0)
      buf[0] = static_cast<char>(buf[0] ^ 0xFF);
    return sink.write(buf.data(), buf.size());
  };
  if (action.chunked) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [=](size_t offset, httplib::DataSink& sink) {
                                       // Without a Content-Length the end has to be signalled
                                       // explicitly; the test also keeps length - offset in the
                                       // callback from wrapping.
                                       if (offset >= length) {
                                         sink.done();
                                         return true;
                                       }
                                       return produce(offset, sink);
                                     });
  } else {
    res.set_content_provider(
        length, "application/octet-stream",
        [=](size_t offset, size_t, httplib::DataSink& sink) { return produce(offset, sink); });
  }
}

}  // namespace devserver
