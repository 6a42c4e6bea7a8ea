// The self-update policy answer.
#include "fuzz/fuzz_target.h"
#include "src/nimbrel_install/src/tool/self_update.h"

// Exercises the parse alone: its return value, the policy and the error text are dropped.
FUZZ_TARGET(downloader_policy) {
  nimbrel::DownloaderPolicy policy;
  std::string error;
  (void)nimbrel::ParseDownloaderPolicy(std::string(fuzz::AsText(data, size)), &policy, &error);
  return 0;
}
