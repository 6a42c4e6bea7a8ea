// Events per second from the event store and transport to accepted-by-collector on loopback:
// each iteration queues a batch of events and waits until the collector has stored all of them
// and the store is empty again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "pharox_sdk/src/report/transport_mgr.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "tools/devserver/collector/event_collector.h"

namespace {

constexpr int kBatch = 200;

void BM_StoreToCollector(benchmark::State& state) {
  platform::ScopedPrefixForTesting prefix;
  platform::CreateDirectoryTree(L"C:\\db");
  devserver::CollectorOptions collector_options;
  collector_options.root = prefix.path() / "collector";
  devserver::EventCollector collector(collector_options);
  std::string error;
  if (!collector.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  pharox::TransportOptions options;
  options.host = "127.0.0.1";
  options.port = collector.port();
  pharox::TransportMgr transport(options);
  pharox::PharoxConfig config;
  config.app_key = "BENCHMARKAPPKEY0";
  config.db_path = "C:\\db";
  config.enable_storage = static_cast<int32_t>(state.range(0));
  transport.Start(config);

  const pharox::StringMap params = {{"event_time", "1700000000000"},
                                    {"card_id", "install_start_card"},
                                    {"element_id", "install_btn"},
                                    {"channel_id", "demo"},
                                    {"log_id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                    {"platform", "win"}};
  int expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      transport.AddPendingRequest(transport.MakeRequest("install_click", params));
    }
    expected += kBatch;
    while (collector.stored_events() < expected) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(expected));
  transport.Stop();
  collector.Stop();
}
// Argument: enable_storage (1: SQLite store with full sync, 0: memory only).
BENCHMARK(BM_StoreToCollector)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The caller's share: building and encoding one request (gzip + AES of its package).
void BM_MakeRequest(benchmark::State& state) {
  pharox::TransportOptions options;
  options.host = "127.0.0.1";
  options.port = 9;
  pharox::TransportMgr transport(options);
  pharox::PharoxConfig config;
  config.app_key = "BENCHMARKAPPKEY0";
  config.enable_storage = 0;
  transport.Start(config);
  const pharox::StringMap params = {{"event_time", "1700000000000"},
                                    {"card_id", "install_start_card"},
                                    {"element_id", "install_btn"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(transport.MakeRequest("install_click", params));
  }
  transport.Stop();
}
BENCHMARK(BM_MakeRequest);

}  // namespace

BENCHMARK_MAIN();
