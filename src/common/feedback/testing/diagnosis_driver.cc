// Test driver: starts diagnosis uploads the way the feedback actions do and waits for them.
//
//   diagnosis_driver [--device-id=ID] [--at=TIME]... [--timed]
//
// --timed packs and uploads on the calling thread instead and prints
// "pack_ms=N archive_bytes=N upload_ms=N uploaded=0|1" (benchmarks).
//
// Each --at is one start with the clock reading TIME (100-ns units since 1970); without any, one
// start on the real clock. Removes what a killed run left first, as the installer's start does.
// Prints each returned remote path on a line, then waits for the workers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/env/device_id.h"
#include "src/common/feedback/diagnosis.h"
#include "src/platform/paths.h"

namespace {

int RunTimed() {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() /
                      100;
  const std::wstring archive = base::ProductLocations::Instance().GetTempFolder(base::kTempRoot) +
                               L"\\NimbrelDiagnosis-" + std::to_wstring(now) + L".7z";
  const auto t0 = Clock::now();
  feedback::BuildDiagnosisPackage(archive, {});
  const auto t1 = Clock::now();
  std::error_code ec;
  const auto host = platform::ToHostPath(archive);
  const uintmax_t bytes = host ? std::filesystem::file_size(*host, ec) : 0;
  const bool uploaded = feedback::UploadDiagnosis(feedback::BuildRemotePath(now), archive);
  const auto t2 = Clock::now();
  std::printf("pack_ms=%lld archive_bytes=%llu upload_ms=%lld uploaded=%d\n",
              static_cast<long long>(ms(t1 - t0)), static_cast<unsigned long long>(ec ? 0 : bytes),
              static_cast<long long>(ms(t2 - t1)), uploaded ? 1 : 0);
  base::Logger::Instance().Stop();
  return uploaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device_id = "0123456789abcdef0123456789abcdef";
  std::vector<int64_t> times;
  bool timed = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--timed") {
      timed = true;
    } else if (arg.substr(0, 12) == "--device-id=") {
      device_id = std::string(arg.substr(12));
    } else if (arg.substr(0, 5) == "--at=") {
      times.push_back(std::strtoll(argv[i] + 5, nullptr, 10));
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  base::ProductLocations::Instance().Init(L"Nimbrel");
  base::Logger::Instance().Start("diagnosis_driver");
  env::SetPharoxDeviceIdProvider([device_id] { return device_id; });
  // As the installer's start does.
  feedback::RemoveStaleDiagnosisFiles();

  if (timed)
    return RunTimed();
  size_t next = 0;
  if (!times.empty())
    feedback::SetDiagnosisClockForTesting([&times, &next] { return times[next]; });
  const size_t starts = times.empty() ? 1 : times.size();
  for (next = 0; next < starts; ++next)
    std::printf("%s\n", feedback::StartDiagnosisUpload().c_str());
  std::fflush(stdout);
  const bool done = feedback::WaitForDiagnosisWorkers(std::chrono::minutes(2));
  base::Logger::Instance().Stop();
  return done ? 0 : 1;
}
