/*
 * Computes an MD5 on its own thread while the file is still being filled. Advance raises the limit
 * up to which the data is final, Loop hashes up to that limit, and Finish sets the last limit and
 * waits for the result. The mutex guards the limit, the flags and the digest, but is released
 * while reading and hashing.
 */
#include "src/kits/teemo/prefix_hasher.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace teemo {
namespace {

constexpr size_t kChunk = 1 << 20;

struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string Hex(const unsigned char* md, unsigned int len) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 15]);
  }
  return out;
}

}  // namespace

// The thread is the last member, so everything Loop uses is initialised before it starts.
PrefixHasher::PrefixHasher(const PartialFile* file) : file_(file), thread_([this] { Loop(); }) {}

PrefixHasher::~PrefixHasher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    abandoned_ = true;
  }
  cv_.notify_all();
  // Loop checks for abandonment only between ranges, so this may wait until the current one is
  // hashed.
  thread_.join();
}

void PrefixHasher::Advance(int64_t available) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A lower or repeated limit is ignored, so late reports from writers cannot move it back.
    if (available <= available_)
      return;
    available_ = available;
  }
  cv_.notify_all();
}

std::optional<std::string> PrefixHasher::Finish(int64_t total) {
  std::unique_lock<std::mutex> lock(mu_);
  available_ = total;
  finishing_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return done_; });
  return digest_;
}

void PrefixHasher::Loop() {
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  std::vector<char> buf(kChunk);
  int64_t pos = 0;
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // Wake for a useful amount of data, not for every small write.
    cv_.wait(lock, [&] {
      // With 300 KiB new the thread sleeps on, and at 1 MiB it wakes; finishing lets a shorter
      // tail through.
      return abandoned_ || finishing_ || available_ - pos >= static_cast<int64_t>(kChunk);
    });
    if (abandoned_)
      break;
    if (pos >= available_ && finishing_)
      break;
    // Copied so the loop can run unlocked; a higher limit set meanwhile is picked up in the next
    // round.
    int64_t limit = available_;
    lock.unlock();
    while (ok && pos < limit) {
      size_t want = static_cast<size_t>(std::min<int64_t>(limit - pos, kChunk));
      int64_t n = file_->ReadAt(buf.data(), want, pos);
      // Zero means the file ends before the limit, which must fail too or the loop would never
      // end.
      if (n <= 0) {
        ok = false;
        break;
      }
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
      pos += n;
    }
    lock.lock();
    if (!ok)
      break;
  }
  if (ok && !abandoned_) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) == 1)
      digest_ = Hex(md, len);
  }
  // Set after a failure as well, or Finish would wait forever.
  done_ = true;
  cv_.notify_all();
}

}  // namespace teemo
