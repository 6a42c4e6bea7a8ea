#pragma once
// A fresh prefix, configuration and set of fakes for each pipeline test; events and store
// statuses are recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/common/base/md5.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/impl/install.h"
#include "src/nimbrel_install/src/impl/testing/fake_install_parts.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"

namespace nimbrel::testing {

class InstallFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // From here on reports are delivered on the caller's thread, in order.
    EventReporter::Flush(std::chrono::seconds(5));
    EventReporter::SetSinkForTesting([this](const std::string& event, const EventParams& p) {
      std::lock_guard<std::mutex> lock(events_mutex_);
      events_.emplace_back(event, p);
    });
    Reset();
  }
  void TearDown() override {
    config_.reset();
    EventReporter::SetSinkForTesting(nullptr);
    base::ProductLocations::Instance().ResetForTesting();
    prefix_.reset();
  }

  // A new machine: prefix, product folders, fakes.
  void Reset() {
    ForgetProduct();
    config_.reset();
    base::ProductLocations::Instance().ResetForTesting();
    prefix_.reset();
    prefix_.emplace();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    list_ = std::make_shared<FakeListSource>();
    list_source_override_.reset();
    downloads_ = std::make_shared<FakeDownloader::Shared>();
    unpacker_ = std::make_shared<FakeUnpacker>();
    setup_ = std::make_shared<FakeSetupRunner>();
    clock_ = std::make_shared<FakeClock>();
    store_ = std::make_unique<StoreRecorder>();
    fallback_status_ = 200;
    fallbacks_ = 0;
    {
      std::lock_guard<std::mutex> lock(hashed_mutex_);
      hashed_.clear();
    }
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.clear();
  }

  // What an earlier run left on the machine goes: on Windows (no prefix to swap) the machine is
  // the one Wine prefix the whole test program runs in.
  void ForgetProduct() {
    if (!config_)
      return;
    const std::wstring root = base::ProductLocations::Instance().root_key();
    base::DeleteRegTree(platform::Hive::kLocalMachine, root);
    base::DeleteRegTree(platform::Hive::kCurrentUser, root);
    for (const std::wstring& folder :
         {config_->install_path.get(), config_->data_path.get(),
          base::ProductLocations::Instance().GetTempFolder(base::kTempRoot)}) {
      platform::RemoveTree(folder);
    }
  }

  // A stop's wait for the pipeline runs out at once, as if its 3 s passed without the pipeline
  // ending (the step it is in cannot be interrupted).
  void StopWaitsRunOut() {
    clock_->on_wait = [clock = clock_.get()](std::chrono::milliseconds d) { clock->Advance(d); };
  }

  void Configure(const std::vector<std::string>& args) {
    config_.reset();
    std::vector<std::string> all = {"--pullup-type=0"};
    all.insert(all.end(), args.begin(), args.end());
    config_ = std::make_unique<GlobalConfig>(all);
    config_->Init();
    // The unpack library as the installer's resource would leave it.
    std::filesystem::path dll = *platform::ToHostPath(
        base::ProductLocations::Instance().GetTempFolder(base::kTempInstallResources));
    std::filesystem::create_directories(dll);
    std::ofstream(dll / "7za.dll") << "plugin";
  }

  InstallOptions Options() {
    InstallOptions o;
    o.list_source = list_source_override_ ? list_source_override_ : list_;
    o.make_downloader = [shared = downloads_]() -> std::unique_ptr<Downloader> {
      return std::make_unique<FakeDownloader>(shared);
    };
    o.fallback_download = [this](const std::string& url, const std::wstring& path,
                                 const std::function<void(double)>&, uint64_t max_bytes) {
      ++fallbacks_;
      fallback_max_bytes_ = max_bytes;
      if (on_fallback)
        on_fallback();
      net::HttpResponse r;
      r.http_code = fallback_status_;
      if (fallback_status_ < 400) {
        std::lock_guard<std::mutex> lock(downloads_->mutex);
        std::ofstream(*platform::ToHostPath(path), std::ios::binary) << downloads_->contents[url];
      }
      return r;
    };
    o.unpacker = unpacker_;
    o.setup_runner = setup_;
    o.clock = clock_;
    o.store_sink = store_->Sink();
    o.file_md5 = [this](const std::wstring& path) {
      {
        std::lock_guard<std::mutex> lock(hashed_mutex_);
        hashed_.push_back(path);
      }
      auto host = platform::ToHostPath(path);
      return host ? base::FileMd5Hex(*host) : std::string("null");
    };
    return o;
  }

  std::unique_ptr<Install> MakeInstall(std::weak_ptr<IInstallNotify> notify = {}) {
    return std::make_unique<Install>(std::move(notify), Options());
  }

  // The real server source, for tests of what the cache holds.
  static std::shared_ptr<ComponentListSource> RealListSource() {
    return WithRealParts({}).list_source;
  }

  // A component whose archive is `content`; the fake server serves it.
  data::Component Comp(const std::string& name, int32_t type, const std::string& content) {
    data::Component c{content.size(),        type, name, "https://dl.test/" + name + ".7z",
                      base::Md5Hex(content), "1"};
    std::lock_guard<std::mutex> lock(downloads_->mutex);
    downloads_->contents[c.url] = content;
    return c;
  }
  static data::ClientUpdateInfo List(std::vector<data::Component> components) {
    return {"5.0", std::nullopt, std::move(components)};
  }
  void PlaceArchive(const std::string& name, const std::string& content) {
    std::filesystem::path dir = *platform::ToHostPath(Config().component_dir.get());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (name + ".7z"), std::ios::binary) << content;
  }
  static std::wstring RootKey() { return base::ProductLocations::Instance().root_key(); }

  bool HasEvent(const std::string& event) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    for (const auto& e : events_) {
      if (e.first == event)
        return true;
    }
    return false;
  }
  // A parameter of the last event with that name ("<none>" when there is none).
  std::string EventParam(const std::string& event, const std::string& key) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->first == event) {
        auto p = it->second.find(key);
        return p == it->second.end() ? "<no key>" : p->second;
      }
    }
    return "<none>";
  }

  std::optional<platform::ScopedPrefixForTesting> prefix_;
  std::unique_ptr<GlobalConfig> config_;
  std::shared_ptr<FakeListSource> list_;
  std::shared_ptr<ComponentListSource> list_source_override_;
  std::shared_ptr<FakeDownloader::Shared> downloads_;
  std::shared_ptr<FakeUnpacker> unpacker_;
  std::shared_ptr<FakeSetupRunner> setup_;
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<StoreRecorder> store_;
  std::mutex hashed_mutex_;
  std::vector<std::wstring> hashed_;  // files the pipeline hashed itself, in order
  int fallback_status_ = 200;
  std::function<void()> on_fallback;  // runs on the worker as the fallback download starts
  std::atomic<int> fallbacks_{0};
  std::atomic<uint64_t> fallback_max_bytes_{0};
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, EventParams>> events_;
};

}  // namespace nimbrel::testing
