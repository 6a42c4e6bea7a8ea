/*
 * Carries out the three steps by which an installer hands over to a newer one. IsNeedSelfUpdate
 * posts the system information and install JSON and keeps the download URL of the answer, Update
 * fetches and verifies that file, and Launch starts it. They have to run in this order, because
 * each reads what the step before left in the object. The URL and the path are the shared state,
 * guarded by a mutex. Each request has a second HTTP stack as its fallback, and a step that fails
 * returns false.
 */
#include "src/nimbrel_install/src/tool/self_update.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "src/common/base/command_line_builder.h"
#include "src/common/base/deployment.h"
#include "src/common/base/desktop_integration.h"
#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/env/env_info.h"
#include "src/common/net/http_client.h"
#include "src/common/net/win_http.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/global_config/install_config_reader.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

namespace fs = std::filesystem;

constexpr char kPolicyPath[] = "/pc_plv/pcplv_get_downloader_policy";
// Larger files are not installers of ours: the download stops there, and the signature check,
// which reads the whole file, stays bounded.
constexpr uintmax_t kMaxInstallerSize = uintmax_t{256} << 20;

// Code that will run comes over TLS only, redirects included.
net::DownloadLimits SuccessorLimits() {
  // The size limit is the one CheckInstallerSignature applies, so a file that passes here is not
  // too large to be checked.
  net::DownloadLimits limits;
  limits.max_bytes = kMaxInstallerSize;
  limits.https_only = true;
  return limits;
}

// An empty body counts as a failure even with a good status, so the second stack is tried before
// anything is parsed.
bool PostFailed(const net::HttpResponse& r) {
  return net::IsFailure(r) || r.body.empty();
}

std::optional<int64_t> RequireInteger(const nlohmann::json& data,
                                      const char* key,
                                      std::string* error) {
  const nlohmann::json* v = base::FindJsonMember(data, key, error);
  if (!v)
    return std::nullopt;
  // Checks the type before get, so 3 passes while "3", 3.0 and true are reported as errors.
  if (!v->is_number_integer()) {
    *error = fmt::format("\"{}\" is not an integer", key);
    return std::nullopt;
  }
  return v->get<int64_t>();
}

class NetTransport : public SelfUpdateTransport {
 public:
  net::HttpResponse HttpPost(const std::string& url, const std::string& body) override {
    return net::HttpPost(url, body);
  }
  net::HttpResponse WinHttpPost(const std::string& url, const std::string& body) override {
    return net::WinHttpPost(url, body, "");
  }
  net::HttpResponse HttpDownload(const std::string& url, const std::wstring& path) override {
    // Both download methods take the same limits, so falling back does not loosen the size or TLS
    // rule.
    return net::HttpDownload(url, path, SuccessorLimits());
  }
  net::HttpResponse WinHttpDownload(const std::string& url, const std::wstring& path) override {
    return net::WinHttpDownload(url, path, nullptr, std::nullopt, SuccessorLimits());
  }
};

std::string CollectEnvInfoJson() {
  return env::EnvInfoToJson(env::CollectEnvInfo()).dump();
}

SelfUpdate& ProcessUpdate() {
  // Built on first use and kept for the process, so the URL found by one free function is still
  // there for the next.
  static SelfUpdate update(MakeNetTransport());
  return update;
}

}  // namespace

PolicyParse ParseDownloaderPolicy(const std::string& body,
                                  DownloaderPolicy* out,
                                  std::string* error) {
  // Servers answer with anything; every failure is a result, none is thrown.
  std::optional<nlohmann::json> j = base::ParseJson(body, error);
  if (!j)
    return PolicyParse::kParseFailed;
  std::optional<std::string> msg = base::JsonMember<std::string>(*j, "msg", error);
  if (!msg)
    return PolicyParse::kParseFailed;
  // Judged before "data" is looked at, so {"msg":"FAIL"} is a refusal and not a parse failure. The
  // comparison is case-sensitive.
  if (*msg != "SUCCESS")
    return PolicyParse::kNotSuccess;
  const nlohmann::json* data = base::FindJsonMember(*j, "data", error);
  if (!data)
    return PolicyParse::kParseFailed;
  // Filled locally and moved to *out only at the end, so a failed parse leaves the caller's policy
  // as it was.
  DownloaderPolicy policy;
  const nlohmann::json* need = base::FindJsonMember(*data, "need_update", error);
  if (!need)
    return PolicyParse::kParseFailed;
  // The flag may be a boolean or an integer: true and 1 ask for an update, 0 and 2 do not, and the
  // text "1" is a parse failure.
  if (need->is_boolean()) {
    policy.need_update = need->get<bool>();
  } else {
    std::optional<int64_t> need_update = RequireInteger(*data, "need_update", error);
    if (!need_update)
      return PolicyParse::kParseFailed;
    policy.need_update = *need_update == 1;
  }
  std::optional<int64_t> policy_id = RequireInteger(*data, "policy_id", error);
  if (!policy_id)
    return PolicyParse::kParseFailed;
  std::optional<int64_t> supply_id = RequireInteger(*data, "supply_id", error);
  if (!supply_id)
    return PolicyParse::kParseFailed;
  // Required even when no update is needed; an empty string is accepted.
  std::optional<std::string> url = base::JsonMember<std::string>(*data, "download_url", error);
  if (!url)
    return PolicyParse::kParseFailed;
  policy.policy_id = *policy_id;
  policy.supply_id = *supply_id;
  policy.download_url = std::move(*url);
  *out = std::move(policy);
  return PolicyParse::kOk;
}

std::optional<std::string> BuildPolicyRequestBody(const std::string& env_info_json,
                                                  const std::string& report_data,
                                                  const std::string& version,
                                                  std::string* error) {
  // The ordered type keeps the keys of env_info as they came, where the plain nlohmann type would
  // sort them.
  std::optional<nlohmann::ordered_json> env_info = base::ParseOrderedJson(env_info_json, error);
  if (!env_info)
    return std::nullopt;
  nlohmann::ordered_json j;
  j["env_info"] = std::move(*env_info);
  // Stored as a string, not as an object, so {"channel_id":7} is sent as "{\"channel_id\":7}".
  j["report_data"] = report_data;
  j["version"] = version;
  return j.dump();
}

std::wstring MakeSuccessorPath() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  // Windows counts from 1601, which is a whole number of 10000-tick units before 1970.
  const int64_t ticks =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The number runs from 0 to 9999 without padding, so ticks ending in 0042 give
  // nimbrel_installer_42.exe. Names can repeat, which is why Update removes an existing file
  // first.
  return platform::JoinWindowsPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp),
                                   fmt::format(L"nimbrel_installer_{}.exe", ticks % 10000));
}

base::SignatureCheck CheckInstallerSignature(const fs::path& file,
                                             const std::string& public_key_pem,
                                             uint64_t* unsigned_config_size) {
  // Cleared first, so the early returns below leave 0 and not the caller's old value.
  if (unsigned_config_size)
    *unsigned_config_size = 0;
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  // Tested before the buffer is allocated, since the whole file is read into memory.
  if (ec || size > kMaxInstallerSize)
    return base::SignatureCheck::kNoBlock;
  // A well-formed install-configuration block at the end is not part of the signed bytes.
  std::string json;
  uint64_t config_size = 0;
  // Without a well-formed block nothing is set aside: stray bytes at the end stay in the part that
  // must verify.
  if (ReadInstallBlock(file, &json, &config_size) != BlockReadResult::kOk)
    config_size = 0;
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return base::SignatureCheck::kNoBlock;
  }
  const std::string_view all(bytes);
  // A file of 6000 bytes with a 60-byte configuration block gives 5940 here; those bytes are the
  // image and its signature block.
  const size_t signed_size = bytes.size() - static_cast<size_t>(config_size);
  bool covered = false;
  // The configuration is passed separately because the publisher may have signed it along with the
  // image; covered tells the two cases apart.
  base::SignatureCheck check = base::VerifyCodeSignature(all.substr(0, signed_size), public_key_pem,
                                                         all.substr(signed_size), &covered);
  // Reported only for a file that verified, so a nonzero size means a good signature followed by a
  // configuration outside it.
  if (check == base::SignatureCheck::kOk && !covered && unsigned_config_size)
    *unsigned_config_size = config_size;
  return check;
}

std::unique_ptr<SelfUpdateTransport> MakeNetTransport() {
  return std::make_unique<NetTransport>();
}

SelfUpdate::SelfUpdate(std::unique_ptr<SelfUpdateTransport> transport,
                       std::function<std::string()> env_info)
    : transport_(std::move(transport)),
      env_info_(env_info ? std::move(env_info) : CollectEnvInfoJson) {}

std::string SelfUpdate::download_url() const {
  // Returns a copy made under the lock, so the caller holds no reference to a string that another
  // step may replace.
  std::lock_guard<std::mutex> lock(mutex_);
  return download_url_;
}

std::wstring SelfUpdate::installer_path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installer_path_;
}

void SelfUpdate::SetPublisherKeyForTesting(std::string pem) {
  publisher_key_for_testing_ = std::move(pem);
}

bool SelfUpdate::IsNeedSelfUpdate() {
  const GlobalConfig& config = Config();
  std::optional<std::string> body;
  std::string error;
  try {
    body = BuildPolicyRequestBody(env_info_(), config.install_json_copy.get(), config.version.get(),
                                  &error);
  } catch (const std::exception& e) {
    // Serialising throws on text that is not UTF-8.
    error = e.what();
  }
  // Covers both ways of failing: a parse error returned as nothing, and an exception that left
  // body unset.
  if (!body) {
    NLOG("json parse fail, message: {}", error);
    return false;
  }
  const base::Deployment& d = base::GetDeployment();
  // Debug mode changes only the host; the path and the body stay the same.
  const std::string url =
      (base::ProductLocations::Instance().IsApiDebugMode() ? d.test_api_host : d.api_host) +
      kPolicyPath;

  net::HttpResponse r = transport_->HttpPost(url, *body);
  if (PostFailed(r)) {
    // Replaces the first response, so the codes logged below are those of the second attempt.
    r = transport_->WinHttpPost(url, *body);
    if (PostFailed(r)) {
      NLOG("http request fail, error_code: {}, http_code: {}", r.error_code, r.http_code);
      return false;
    }
  }
  DownloaderPolicy policy;
  switch (ParseDownloaderPolicy(r.body, &policy, &error)) {
    case PolicyParse::kParseFailed:
      NLOG("json parse fail, message: {}", error);
      return false;
    // A refusal by the server is an ordinary answer and is not logged.
    case PolicyParse::kNotSuccess:
      return false;
    case PolicyParse::kOk:
      break;
  }
  {
    // Locked for the assignment alone, not during the network calls. The URL is kept even when the
    // answer says no update is needed.
    std::lock_guard<std::mutex> lock(mutex_);
    download_url_ = policy.download_url;
  }
  return policy.need_update;
}

bool SelfUpdate::Update() {
  const std::wstring path = MakeSuccessorPath();
  const std::string url = download_url();
  {
    // Set before the download, so installer_path() names the file even when the update fails.
    std::lock_guard<std::mutex> lock(mutex_);
    installer_path_ = path;
  }
  if (platform::PathExists(path))
    platform::RemoveFileW(path);

  net::HttpResponse r = transport_->HttpDownload(url, path);
  if (net::IsFailure(r)) {
    // Writes to the same path as the first attempt, so the steps below need not know which one
    // succeeded.
    r = transport_->WinHttpDownload(url, path);
    if (net::IsFailure(r)) {
      NLOG("http download fail, error_code: {}, http_code: {}", r.error_code, r.http_code);
      // What the first attempt wrote is no installer.
      if (platform::PathExists(path))
        platform::RemoveFileW(path);
      return false;
    }
  }
  // Downloaded code runs only when the publisher signed it.
  std::optional<fs::path> host = platform::ToHostPath(path);
  const std::string key =
      publisher_key_for_testing_.value_or(base::GetDeployment().publisher_public_key_pem);
  uint64_t unsigned_config = 0;
  // A path with no host equivalent cannot be checked and is refused like a file without a
  // signature.
  base::SignatureCheck check =
      host ? CheckInstallerSignature(*host, key, &unsigned_config) : base::SignatureCheck::kNoBlock;
  if (check != base::SignatureCheck::kOk) {
    NLOG("new installer refused, signature check: {}", base::SignatureCheckMessage(check));
    // Removed so that a later Launch finds no refused file at this path.
    platform::RemoveFileW(path);
    return false;
  }
  std::error_code ec;
  // The block lies at the very end, so cutting the file by its size leaves the image and signature
  // block: 6000 bytes with a 60-byte block become 5940. The size comparison keeps the unsigned
  // subtraction from wrapping.
  if (unsigned_config > 0) {
    // Someone other than the publisher chose this configuration: the successor runs without it.
    const uintmax_t size = fs::file_size(*host, ec);
    if (!ec && size >= unsigned_config)
      fs::resize_file(*host, size - unsigned_config, ec);
    NLOG("new installer's configuration block is not signed, ignored");
    // Holds an error from either reading the size or resizing; both mean the block may still be
    // there.
    if (ec) {
      NLOG("new installer refused, cannot drop its configuration: {}", ec.message());
      platform::RemoveFileW(path);
      return false;
    }
  }
  // Adds the owner's execute bit to the existing permissions, since a host with POSIX permissions
  // will not start the file without it.
  fs::permissions(*host, fs::perms::owner_exec, fs::perm_options::add, ec);
  return true;
}

bool SelfUpdate::Launch() {
  const std::wstring path = installer_path();
  // Keeps the successor from beginning an update of its own.
  const std::wstring command_line = base::BuildCommandLine({{"disable-self-update", "1"}});
  uint32_t error = base::ShellOpenFile(path, command_line, false);
  // Also fails when Update removed the file, because the path stays set.
  if (error != 0) {
    NLOG("launch new installer fail, error_code: {}", error);
    return false;
  }
  return true;
}

bool IsNeedSelfUpdate() {
  return ProcessUpdate().IsNeedSelfUpdate();
}
bool Update() {
  return ProcessUpdate().Update();
}
bool Launch() {
  return ProcessUpdate().Launch();
}

}  // namespace nimbrel
