// Test driver: starts diagnosis uploads the way the feedback actions do and waits for them.
//
//   diagnosis_driver [--device-id=ID] [--at=TIME]...
//
// Each --at is one start with the clock reading TIME (100-ns units since 1970); without any, one
// start on the real clock. Prints each returned remote path on a line, then waits for the workers.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/env/device_id.h"
#include "src/common/feedback/diagnosis.h"

int main(int argc, char** argv) {
  std::string device_id = "0123456789abcdef0123456789abcdef";
  std::vector<int64_t> times;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 12) == "--device-id=") {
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

  size_t next = 0;
  if (!times.empty())
    feedback::SetDiagnosisClockForTesting([&times, &next] { return times[next]; });
  const size_t starts = times.empty() ? 1 : times.size();
  for (next = 0; next < starts; ++next)
    std::printf("%s\n", feedback::StartDiagnosisUpload().c_str());
  std::fflush(stdout);
  const bool done = feedback::WaitForDiagnosisWorkersForTesting(std::chrono::minutes(2));
  base::Logger::Instance().Stop();
  return done ? 0 : 1;
}
