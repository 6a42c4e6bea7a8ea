#pragma once
// The default front end: licence and options, folder choice, download and install progress with
// the carousel, and the hand-over to the store (or, for an app request, following the app).
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/nimbrel_install/src/wrapper/install_ui.h"

namespace nimbrel {

inline constexpr uint32_t CAROUSEL_TIMER_ID = 1;
inline constexpr uint32_t kCarouselIntervalMs = 5000;

// The display name of a component type; types outside the table read as "Other".
std::string ComponentDisplayName(std::optional<int32_t> type);

class InstallWindow : public InstallUI {
 public:
  explicit InstallWindow(UiDeps deps = {});
  ~InstallWindow() override;

  ExitCode Exec() override;
  void HandleInstallNotify(InstallNotification notification) override;
  void HandleAppNotify(AppStateMessage message) override;

  void SwitchCard(const std::string& from, const std::string& to, bool auto_flag = false);
  void StartInstall();
  void ShowCompletion();
  void SelectCarouselImage(int n);
  void OnClickButtonBrowse();
  void RefreshFeedbackLabel();

  double progress_scale() const { return progress_scale_; }
  int carousel_index() const { return carousel_index_; }
  // The picture shown for position n (a downloaded file or a packaged image).
  std::string CarouselImage(int n) const;
  // Tests: waits until the carousel pictures are fetched.
  void WaitForCarouselForTesting();

 protected:
  void InitLayout() override;
  void EnterStartCard() override;
  void SetInstallButtonEnabled(bool enabled) override;
  bool HandleCustomMessage(uint32_t id, std::any& payload) override;
  void HandleNotification(const dui::Notify& notify) override;

 private:
  struct Carousel;

  void FillLogoArea();
  bool AppLook() const;
  void OnOptionClick(dui::Option* option);
  void OnFeedbackClick(const std::string& element);
  void CompleteAction();
  void FinishInstallStage();
  void ShowFailure();
  void ResizeClient(int height);

  dui::Container* display_card_ = nullptr;
  dui::Button* mini_btn_ = nullptr;
  dui::Container* main_display_card_ = nullptr;
  dui::Container* main_logo_card_ = nullptr;
  dui::Container* app_logo_card_ = nullptr;
  dui::Label* app_install_name_label_ = nullptr;
  dui::Label* app_install_tips_label_ = nullptr;
  dui::Container* installing_display_card_ = nullptr;
  std::array<dui::Button*, 4> carousel_btn_{};
  dui::Button* expand_btn_ = nullptr;
  dui::Button* expand_label_ = nullptr;
  dui::Container* custom_install_card_ = nullptr;
  dui::Edit* install_path_edit_ = nullptr;
  dui::Button* browse_btn_ = nullptr;
  dui::Option* start_menu_option_ = nullptr;
  dui::Option* desktop_link_option_ = nullptr;
  dui::Option* auto_start_option_ = nullptr;
  dui::Button* feedback_icon_ = nullptr;
  dui::Button* feedback_label_ = nullptr;
  dui::Control* install_complete_card_ = nullptr;  // not in the layout
  dui::Button* complete_btn_ = nullptr;

  int carousel_index_ = 0;
  std::string feedback_template_;
  std::shared_ptr<Carousel> carousel_;
};

}  // namespace nimbrel
