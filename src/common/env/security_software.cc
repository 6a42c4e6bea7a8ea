/*
 * Turns the display names of the registered antivirus products into a decimal code, keeps it in
 * the registry and serves it from there. In the store, the first GetSecuritySoftwareType call
 * without a cached code hands ComputeSecuritySoftwareType to a probe thread, so the caller does
 * not wait for the enumeration. Readers then pick up whatever this run or an earlier one has
 * stored. The first stored code read stays in g_cached, so later registry writes go unseen.
 */
#include "src/common/env/security_software.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/probe_tasks.h"
#include "src/common/env/system_probes.h"
#include "src/platform/system_info.h"

namespace env {

namespace {

struct Row {
  const char* fragment;
  // Values must differ between rows, because ComputeSecurityCode drops repeats by value; as powers
  // of ten they stay readable in the sum, 10 + 10000 giving 10010.
  int64_t value;
};
// Table order decides which row a display name counts for.
constexpr Row kTable[] = {
    {"Kestril", 1}, {"360", 10}, {"金山", 100}, {"瑞星", 1000}, {"火绒", 10000},
};

constexpr wchar_t kValueName[] = L"SecuritySoftwareType";

std::atomic<int64_t> g_cached{-1};
std::mutex g_start_mutex;
bool g_started = false;

}  // namespace

std::vector<std::string> EnumerateAntivirusNames() {
  return platform::GetAntivirusProductNames();
}

int64_t ComputeSecurityCode(const std::vector<std::string>& display_names) {
  std::set<int64_t> counted;
  int64_t sum = 0;
  for (const std::string& name : display_names) {
    for (const Row& row : kTable) {
      if (name.find(row.fragment) == std::string::npos)
        continue;
      if (counted.insert(row.value).second)
        sum += row.value;
      break;
    }
  }
  return sum;
}

void ComputeSecuritySoftwareType() {
  base::WriteRegQword(base::Hive::kLocalMachine, base::ProductLocations::Instance().root_key(),
                      kValueName, ComputeSecurityCode(EnumerateAntivirusNames()));
}

int64_t GetSecuritySoftwareType() {
  if (int64_t cached = g_cached.load(); cached != -1)
    return cached;
  if (HostIsStore()) {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    if (!g_started) {
      g_started = true;
      StartProbeTask(ComputeSecuritySoftwareType);
    }
  }
  const std::wstring& root = base::ProductLocations::Instance().root_key();
  // A missing value gives 0 without caching, so a later call can still find the probe's result; a
  // stored 0 is cached like any other code.
  if (!base::RegQwordExists(root, kValueName))
    return 0;
  const int64_t code = base::ReadRegQword(base::Hive::kLocalMachine, root, kValueName, 0);
  g_cached.store(code);
  return code;
}

void ResetSecuritySoftwareForTesting() {
  g_cached.store(-1);
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_started = false;
}

}  // namespace env
