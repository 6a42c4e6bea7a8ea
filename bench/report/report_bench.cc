// CPU time per PharoxClient::Report call on the caller's thread once warm: parameter preparation,
// the counter file and queuing (the package is encoded on the transport thread, measured alone as
// part 2). Uploads go to an uploader that accepts at once; the transport's time is not counted.
#include <benchmark/benchmark.h>

#include <memory>

#include "pharox_sdk/src/report/pharox_client.h"
#include "pharox_sdk/src/report/transport_mgr.h"
#include "src/common/base/product_locations.h"
#include "src/nimbrel_install/src/report/setup_reporting.h"
#include "src/platform/prefix.h"

namespace {

class AcceptingUploader : public pharox::Uploader {
 public:
  bool Upload(const std::string&, uint16_t, const std::string&, std::string* response) override {
    response->clear();
    return true;
  }
};

// A click event as the installer window sends it, common fields included.
const pharox::ParamMap kClickParams = {{"page_id", "popup_install"},
                                       {"card_id", "install_start_card"},
                                       {"element_id", "install_btn"},
                                       {"setup_create_start_menu_link", "enable"},
                                       {"setup_create_desktop_link", "enable"},
                                       {"setup_auto_start_market", "enable"},
                                       {"appid", "com.example.game"},
                                       {"apptype", "0"},
                                       {"channel_id", "2000"},
                                       {"build_id", "0"},
                                       {"installer_version", "1.0.0.0"},
                                       {"from_source", ""},
                                       {"new_install", "1"},
                                       {"exp_id", ""},
                                       {"sdk_product", ""},
                                       {"engine_type", "0"}};

class ClientPeer : public pharox::PharoxClient {
 public:
  using PharoxClient::PrepareParams;
};

// Arguments: getters (0 = static common parameters only, 1 = the installer's getters as well);
// part (0 = the whole Report call, 1 = parameter preparation alone, 2 = encoding alone).
void BM_ReportCallerCpu(benchmark::State& state) {
  platform::ScopedPrefixForTesting prefix;
  base::ProductLocations::Instance().ResetForTesting();
  base::ProductLocations::Instance().Init(L"Nimbrel");
  pharox::TransportOptions options;
  options.uploader = std::make_shared<AcceptingUploader>();
  options.session = pharox::SessionKey{"0123456789ABCDEF", std::string(172, 'A')};
  auto transport = std::make_unique<pharox::TransportMgr>(options);
  pharox::PharoxClient::ResetForTesting();
  pharox::PharoxClient::SetTransportForTesting(transport.get());
  pharox::PharoxConfig config;
  config.app_key = "BENCHMARKAPPKEY0";
  config.enable_storage = 0;
  pharox::PharoxClient::InitSDK(config);
  pharox::PharoxClient::set_common_params(nimbrel::BuildStaticCommonParams());
  if (state.range(0) == 1) {
    pharox::PharoxClient::set_common_param_getters(nimbrel::BuildCommonParamGetters());
  }
  for (int i = 0; i < 20; ++i)
    pharox::PharoxClient::Report("dt_clck", kClickParams);  // warm up

  switch (state.range(1)) {
    case 0:
      for (auto _ : state)
        pharox::PharoxClient::Report("dt_clck", kClickParams);
      break;
    case 1:  // parameter preparation alone
      for (auto _ : state) {
        benchmark::DoNotOptimize(ClientPeer::PrepareParams("dt_clck", kClickParams, 1));
      }
      break;
    default: {  // encoding alone
      const auto params = ClientPeer::PrepareParams("dt_clck", kClickParams, 1);
      for (auto _ : state)
        benchmark::DoNotOptimize(transport->MakeRequest("dt_clck", params));
    }
  }

  pharox::PharoxClient::UninitSDK();
  pharox::PharoxClient::SetTransportForTesting(nullptr);
  transport.reset();
  pharox::PharoxClient::ResetForTesting();
}
BENCHMARK(BM_ReportCallerCpu)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"getters", "part"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
