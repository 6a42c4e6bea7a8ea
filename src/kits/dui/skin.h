#pragma once
// A skin: a ZIP archive held in memory (layouts and images), plus the decoded images.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/kits/dui/bitmap.h"

struct zip;

namespace dui {

class Skin {
 public:
  // nullptr when the bytes are not a readable ZIP archive.
  static std::shared_ptr<Skin> FromBytes(std::vector<uint8_t> bytes);
  // The archive linked into the executable as resource (type, id).
  static std::shared_ptr<Skin> FromResource(std::string_view type, int id);
  static std::shared_ptr<Skin> FromFile(const std::string& path);

  ~Skin();
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;

  // Skins hold layouts and pictures; no entry of a real one comes near this.
  static constexpr uint64_t kMaxEntryBytes = 64ull << 20;

  // Contents of an archive entry ("img/a.png"); nullopt when absent, unreadable or larger than
  // kMaxEntryBytes.
  std::optional<std::string> Read(std::string_view path) const;
  std::vector<std::string> List() const;

  // Decoded image, cached. Archive paths first; an absolute Windows ("C:\...") or host path is
  // read from disk (downloaded pictures). A missing or broken image is logged once and yields
  // nullptr. The picture stays owned by the skin.
  const Bitmap* Image(const std::string& path);

 private:
  explicit Skin(std::vector<uint8_t> bytes);
  bool Open();
  std::optional<std::string> ReadFromDisk(const std::string& path) const;

  std::vector<uint8_t> bytes_;
  mutable std::mutex mutex_;  // libzip handles are not safe across threads
  ::zip* archive_ = nullptr;
  std::map<std::string, std::unique_ptr<Bitmap>, std::less<>> images_;
  std::set<std::string, std::less<>> reported_;
};

}  // namespace dui
