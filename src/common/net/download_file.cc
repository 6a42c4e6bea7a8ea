/*
 * Collects a download in a ".part" file beside the target and renames it on Commit, so the target
 * never holds a partial body. The first Write with bytes opens the file; Discard, Restart and the
 * destructor drop it. Errors come back as winerr codes, 0 meaning success.
 */
#include "src/common/net/download_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "src/common/base/logger.h"
#include "src/common/net/file_open.h"

namespace net {

namespace {

int32_t SystemErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return winerr::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
      return winerr::kAccessDenied;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return winerr::kDiskFull;
    default:
      return winerr::kWriteFault;
  }
}

}  // namespace

DownloadFile::DownloadFile(std::optional<std::filesystem::path> target)
    : target_(std::move(target)) {
  if (target_)
    temp_ = TempPathFor(*target_);
}

DownloadFile::~DownloadFile() {
  Discard();
}

std::filesystem::path DownloadFile::TempPathFor(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".part";
  return temp;
}

void DownloadFile::Discard() {
  if (!file_)
    return;
  // Closed before the removal, since Windows may refuse to delete an open file.
  file_.reset();
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}

void DownloadFile::Restart() {
  Discard();
}

// Bodies of status 400 and above are skipped and reported as success, so an error page never
// reaches the file.
int32_t DownloadFile::Write(int status, std::string_view bytes) {
  if (status > 399 || bytes.empty())
    return 0;
  if (!file_) {
    if (!target_)
      return winerr::kPathNotFound;
    // A leftover of an earlier run (or anything planted there) is replaced, never followed.
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    file_.reset(OpenForWriting(temp_, /*exclusive=*/true));
    if (!file_) {
      int32_t err = SystemErrorOf(errno);
      NLOG("write download file fail, error {}", err);
      return err;
    }
    // Each chunk goes straight to the file: nothing piles up in memory.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    // errno is read before logging and Discard, which could change it.
    int32_t err = SystemErrorOf(errno);
    NLOG("write download file fail, error {}", err);
    Discard();
    return err;
  }
  return 0;
}

// With nothing written there is no file to rename, and the target stays as it was.
int32_t DownloadFile::Commit() {
  if (!file_)
    return 0;
  int32_t err = 0;
  // release() comes first because fclose frees the stream even when it fails; a second close would
  // be invalid. It also leaves file_ null, so the destructor does not remove anything after a
  // commit.
  if (std::fclose(file_.release()) != 0)
    err = SystemErrorOf(errno);
  std::error_code ec;
  if (err == 0) {
    std::filesystem::rename(temp_, *target_, ec);
    if (ec)
      err = SystemErrorOf(ec.value());
  }
  if (err != 0) {
    NLOG("write download file fail, error {}", err);
    std::filesystem::remove(temp_, ec);
  }
  return err;
}

}  // namespace net
