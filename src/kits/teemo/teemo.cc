/*
 * Front end of the downloader: Start validates its arguments, claims the run state and hands a
 * DownloadJob to a new worker thread, while Stop, Pause and Resume only pass requests to the
 * shared TaskControl. start_mu_ guards the options and the worker thread, but those three don't
 * take it, so they don't wait for a Start in progress.
 */
#include "src/kits/teemo/teemo.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>

#include "src/kits/teemo/download_job.h"
#include "src/kits/teemo/file_ops.h"
#include "src/kits/teemo/http_headers.h"
#include "src/kits/teemo/partial_file.h"
#include "src/kits/teemo/slice_index.h"
#include "src/kits/teemo/task_control.h"
#include "src/platform/text.h"

namespace teemo {
namespace {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An absolute http(s) URL that libcurl can parse.
bool IsHttpUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed)
    return false;
  char* scheme = nullptr;
  // Without a flag to guess or default the scheme, libcurl refuses input such as "example.test/a".
  // On failure scheme stays null, which curl_free accepts.
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
  curl_free(scheme);
  curl_url_cleanup(parsed);
  return ok;
}

Task ReadyTask(Result result) {
  std::promise<Outcome> promise;
  Outcome outcome;
  outcome.result = result;
  promise.set_value(outcome);
  return promise.get_future().share();
}

}  // namespace

void RemovePartialFiles(const std::string& target_path_utf8) {
  RemoveFile(target_path_utf8 + internal::kPartialSuffix);
  RemoveIndexFile(target_path_utf8 + internal::kIndexSuffix);
}

Teemo::Teemo(Options options) : options_(std::move(options)) {
  // Must precede the TaskControl below, whose constructor already creates a curl handle.
  EnsureCurlGlobalInit();
  options_.thread_count = std::clamp(options_.thread_count, kMinThreadCount, kMaxThreadCount);
  control_ = std::make_shared<internal::TaskControl>();
}

// The stop request comes first, or the join could last as long as the download. Destroying a
// std::thread that is still joinable would terminate the process.
Teemo::~Teemo() {
  control_->RequestStop();
  std::lock_guard<std::mutex> lock(start_mu_);
  if (worker_.joinable())
    worker_.join();
}

bool Teemo::SetThreadCount(int count) {
  std::lock_guard<std::mutex> lock(start_mu_);
  if (count < kMinThreadCount || count > kMaxThreadCount)
    return false;
  if (control_->state() != RunState::kIdle)
    return false;
  options_.thread_count = count;
  return true;
}

bool Teemo::SetMaxFileSize(int64_t bytes) {
  std::lock_guard<std::mutex> lock(start_mu_);
  if (bytes < 0 || control_->state() != RunState::kIdle)
    return false;
  options_.max_file_size = bytes;
  return true;
}

int Teemo::GetThreadCount() const {
  std::lock_guard<std::mutex> lock(start_mu_);
  return options_.thread_count;
}

Task Teemo::Start(std::string_view url,
                  const std::string& target_path_utf8,
                  ResultCallback on_result,
                  ProgressCallback on_progress,
                  SpeedCallback on_speed) {
  // Doubles as a flag: kSuccess after the block means a task was started.
  Result refused = Result::kSuccess;
  Task task;
  {
    std::lock_guard<std::mutex> lock(start_mu_);
    std::string clean_url(platform::TrimString(url, " \t\r\n"));
    auto file = std::make_unique<PartialFile>();
    // The order matters: the partial file is opened only after the idle check, so a refused Start
    // doesn't touch the file of a running task. TryBegin comes last because after it only End
    // brings the state back to idle.
    if (control_->state() != RunState::kIdle) {
      refused = Result::kAlreadyRunning;
    } else if (!IsHttpUrl(clean_url)) {
      refused = Result::kInvalidUrl;
    } else if (!IsUsableTarget(target_path_utf8) ||
               !file->Open(target_path_utf8 + internal::kPartialSuffix)) {
      refused = Result::kInvalidTargetPath;
    } else if (!control_->TryBegin()) {
      refused = Result::kAlreadyRunning;
    } else {
      // The previous task has gone idle; its thread is at most setting its promise.
      if (worker_.joinable())
        worker_.join();
      std::promise<Outcome> promise;
      task = promise.get_future().share();
      auto job = std::make_unique<internal::DownloadJob>(
          options_, *control_, std::move(clean_url), target_path_utf8, std::move(file),
          std::move(on_progress), std::move(on_speed));
      // The captured shared_ptr keeps the TaskControl alive for the job, which was given a plain
      // reference to it.
      worker_ = std::thread([control = control_, job = std::move(job), promise = std::move(promise),
                             on_result = std::move(on_result)]() mutable {
        Outcome outcome = job->Run();
        job.reset();  // files closed and transfers gone before anyone sees the result
        if (on_result)
          on_result(outcome.result);
        // End precedes set_value so that whoever waits on the task can call Start again at once
        // without meeting kAlreadyRunning.
        control->End();
        promise.set_value(std::move(outcome));
      });
    }
  }
  if (refused == Result::kSuccess)
    return task;
  // Outside the lock, so the callback may call back into this object.
  if (on_result)
    on_result(refused);
  return ReadyTask(refused);
}

bool Teemo::Stop() {
  return control_->RequestStop();
}

bool Teemo::Pause() {
  return control_->RequestPause();
}

bool Teemo::Resume() {
  return control_->RequestResume();
}

RunState Teemo::GetRunState() const {
  return control_->state();
}

}  // namespace teemo
