#pragma once
// The app-install front end of an SDK launch: names the app and its icon, installs the engine,
// hands the app to the store and follows the store's reports for that app.
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "src/common/data/server_data_fetcher.h"
#include "src/nimbrel_install/src/wrapper/install_ui.h"

namespace nimbrel {

class SdkWindow : public InstallUI {
 public:
  using AppDetailFetcher = std::function<std::optional<data::AppDetail>(const std::string& pkg)>;

  // Starts fetching the app's details (and icon) on a thread of their own: the window shows at
  // once with the configured name and the layout's icon, and takes the details when they come.
  explicit SdkWindow(UiDeps deps = {}, AppDetailFetcher fetch_app_detail = data::FetchAppDetail);
  ~SdkWindow() override;

  ExitCode Exec() override;
  void HandleInstallNotify(InstallNotification notification) override;
  void HandleAppNotify(AppStateMessage message) override;

  void StartInstall();
  void Completion(bool launch_store);

  double progress_scale() const { return progress_scale_; }
  bool auto_install() const { return auto_install_; }
  const std::string& action_verb() const { return action_verb_; }
  const std::string& display_name() const { return display_name_; }
  // The downloaded icon (Windows path), empty when the layout's icon stays.
  const std::string& icon_path() const { return icon_path_; }
  // Tests, on the UI thread: waits for the detail fetch and applies what it brought.
  void WaitForAppDetailForTesting();

 protected:
  void InitLayout() override;
  void EnterStartCard() override;
  void SetInstallButtonEnabled(bool enabled) override;
  void HandleNotification(const dui::Notify& notify) override;

 private:
  struct AppDetails {
    std::optional<data::AppDetail> detail;
    std::string icon_path;  // Windows path of the downloaded icon; empty: the layout's stays
  };
  static AppDetails FetchAppDetails(const AppDetailFetcher& fetch,
                                    const UiDeps::DownloadFn& download,
                                    const std::string& app);
  void ApplyAppDetails(const AppDetails& details);
  // The texts that carry the app's name and verb, for the card now shown.
  void RefreshAppTexts();
  void SetLabel(const std::string& text);
  void SetBar(double pct);
  void FinishInstallStage();
  void ShowFailure(bool report);

  dui::Label* title_label_ = nullptr;
  dui::Label* content_label_ = nullptr;
  dui::Label* app_label_ = nullptr;
  dui::Label* app_name_label_ = nullptr;
  dui::Button* cancel_btn_ = nullptr;

  std::string icon_path_;
  bool installed_ = false;
  bool download_started_ = false;
  std::thread detail_thread_;
};

}  // namespace nimbrel
