#pragma once
// Installer self-update: ask the policy server whether a newer installer must run, download it
// into the user's temporary folder, check its publisher signature and start it with self-update
// disabled.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/common/base/code_signature.h"
#include "src/common/net/http_response.h"

namespace nimbrel {

// The "data" of a policy answer.
struct DownloaderPolicy {
  bool need_update = false;
  int64_t policy_id = 0;
  int64_t supply_id = 0;
  std::string download_url;
};

enum class PolicyParse {
  kOk,
  kNotSuccess,   // "msg" is not "SUCCESS"
  kParseFailed,  // not JSON, or "data" or one of its keys missing or of the wrong type
};
// Reads a policy answer; *error holds the parser's text for kParseFailed.
PolicyParse ParseDownloaderPolicy(const std::string& body,
                                  DownloaderPolicy* out,
                                  std::string* error);

// The request body: "env_info", "report_data", "version" in that order, compact; nothing, with
// the parser's message in *error, when env_info_json is not JSON.
std::optional<std::string> BuildPolicyRequestBody(const std::string& env_info_json,
                                                  const std::string& report_data,
                                                  const std::string& version,
                                                  std::string* error = nullptr);

// "nimbrel_installer_{ticks % 10000}.exe" in the user's temporary folder (Windows path).
std::wstring MakeSuccessorPath();

// Checks that an installer file is signed by the publisher: its image and signature block,
// optionally followed by a well-formed install-configuration block. *unsigned_config_size gets
// the size of a configuration block that the signature does not cover (added after signing), or 0.
base::SignatureCheck CheckInstallerSignature(const std::filesystem::path& file,
                                             const std::string& public_key_pem,
                                             uint64_t* unsigned_config_size = nullptr);

// The network operations the update uses; tests pass a fake.
class SelfUpdateTransport {
 public:
  virtual ~SelfUpdateTransport() = default;
  virtual net::HttpResponse HttpPost(const std::string& url, const std::string& body) = 0;
  virtual net::HttpResponse WinHttpPost(const std::string& url, const std::string& body) = 0;
  virtual net::HttpResponse HttpDownload(const std::string& url, const std::wstring& path) = 0;
  virtual net::HttpResponse WinHttpDownload(const std::string& url, const std::wstring& path) = 0;
};
std::unique_ptr<SelfUpdateTransport> MakeNetTransport();

class SelfUpdate {
 public:
  // env_info gives the system information JSON text of the request (collected fresh by default).
  explicit SelfUpdate(std::unique_ptr<SelfUpdateTransport> transport,
                      std::function<std::string()> env_info = nullptr);

  // Asks the policy server; keeps the download URL of a successful answer.
  bool IsNeedSelfUpdate();
  // Downloads the kept URL into a fresh temporary path and checks the publisher signature;
  // a successor that is not signed by the publisher counts as a failed download.
  bool Update();
  // Starts the downloaded installer with only --disable-self-update "1"; does not wait.
  bool Launch();

  std::string download_url() const;
  std::wstring installer_path() const;

  // Replaces the deployment's publisher key.
  void SetPublisherKeyForTesting(std::string pem);

 private:
  std::unique_ptr<SelfUpdateTransport> transport_;
  std::function<std::string()> env_info_;
  mutable std::mutex mutex_;
  std::string download_url_;
  std::wstring installer_path_;
  std::optional<std::string> publisher_key_for_testing_;
};

// The process's update over the real network.
bool IsNeedSelfUpdate();
bool Update();
bool Launch();

}  // namespace nimbrel
