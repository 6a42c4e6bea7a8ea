// teemo_fetch [-t THREADS] [--no-md5] [-v] URL TARGET
// Downloads URL into TARGET with the teemo kit and prints one line:
//   result=<code> seconds=<wall> bytes=<size> md5=<hex|-> maxrss_kib=<peak RSS>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/kits/teemo/teemo.h"

int main(int argc, char** argv) {
  teemo::Options options;
  std::string url, target;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    // A trailing -t with no value after it fails this test and is taken as a positional argument.
    if (!strcmp(argv[i], "-t") && i + 1 < argc) {
      options.thread_count = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--no-md5")) {
      options.compute_md5 = false;
    } else if (!strcmp(argv[i], "-v")) {
      verbose = true;
    } else if (url.empty()) {
      url = argv[i];
    } else {
      // With more than two positional arguments the last one wins.
      target = argv[i];
    }
  }
  if (url.empty() || target.empty()) {
    fprintf(stderr, "usage: teemo_fetch [-t THREADS] [--no-md5] [-v] URL TARGET\n");
    return 2;
  }
  if (verbose) {
    // A string_view need not end in a NUL, so its length is passed as the precision of %.*s.
    options.log = [](std::string_view line) {
      fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
  teemo::Teemo downloader(options);
  int64_t size = 0;
  auto begin = std::chrono::steady_clock::now();
  // get() blocks until the download has an outcome, so the local size outlives the callback that
  // writes it by reference; it stays 0 if no total is reported.
  teemo::Outcome outcome =
      downloader.Start(url, target, {}, [&](int64_t total, int64_t) { size = total; }).get();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  printf("result=%d seconds=%.3f bytes=%lld md5=%s maxrss_kib=%ld\n", teemo::ToInt(outcome.result),
         seconds, static_cast<long long>(size), outcome.md5 ? outcome.md5->c_str() : "-",
         usage.ru_maxrss);
  // Scripts can tell a failed download (1) from bad usage (2).
  return outcome.result == teemo::Result::kSuccess ? 0 : 1;
}
