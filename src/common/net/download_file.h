#pragma once
// The file side of a fallback download: the body is written as it arrives into a temporary file
// beside the target and renamed over the target only once the whole download succeeded, so a
// failed or refused download never leaves a partial archive or an error page behind.
#include <filesystem>
#include <optional>
#include <string_view>

#include "src/common/net/curl_handles.h"
#include "src/common/net/win_http_request.h"

namespace net {

class DownloadFile : public BodySink {
 public:
  // target: the host file; nullopt when the Windows path names none (the first byte fails).
  explicit DownloadFile(std::optional<std::filesystem::path> target);
  ~DownloadFile() override;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Bodies of error answers (status above 399) are dropped: they are never the file.
  void Restart() override;
  int32_t Write(int status, std::string_view bytes) override;

  // Moves the received bytes into place; 0 or a system error. Nothing received: the target is
  // left as it was.
  int32_t Commit();

  // Where the bytes go while they arrive.
  static std::filesystem::path TempPathFor(const std::filesystem::path& target);

 private:
  void Discard();

  std::optional<std::filesystem::path> target_;
  std::filesystem::path temp_;
  UniqueFile file_;
};

}  // namespace net
