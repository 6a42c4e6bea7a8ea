/*
 * Opens a ZIP archive from memory and serves its entries as strings or as decoded pictures. The
 * factories all end in FromBytes, which hands out a skin only after Open has succeeded, so the
 * other methods can rely on archive_ being set. Image takes bytes from Read or ReadFromDisk,
 * decodes them and keeps the bitmap in images_. One mutex guards the archive handle, the picture
 * cache and the set of reported paths.
 */
#include "src/kits/dui/skin.h"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "src/kits/dui/log.h"
#include "src/platform/paths.h"
#include "src/platform/resources.h"
#include "src/platform/text.h"

namespace dui {

namespace {

// "C:\a.png", "C:/a.png" and "/tmp/a.png" count as absolute; "C:a.png" and "img/a.png" don't and
// are looked up in the archive.
bool IsAbsolute(std::string_view path) {
  return path.starts_with('/') ||
         (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

}  // namespace

Skin::Skin(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

Skin::~Skin() {
  // The archive reads from bytes_, so it is closed here, before the members are destroyed.
  // Discarding writes nothing back.
  if (archive_)
    zip_discard(archive_);
}

std::shared_ptr<Skin> Skin::FromBytes(std::vector<uint8_t> bytes) {
  std::shared_ptr<Skin> skin(new Skin(std::move(bytes)));
  if (!skin->Open())
    return nullptr;
  return skin;
}

std::shared_ptr<Skin> Skin::FromResource(std::string_view type, int id) {
  auto res = platform::FindResource(type, id);
  if (!res) {
    Log("skin resource not found");
    return nullptr;
  }
  return FromBytes(std::vector<uint8_t>(res->begin(), res->end()));
}

std::shared_ptr<Skin> Skin::FromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return nullptr;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return FromBytes(std::move(bytes));
}

bool Skin::Open() {
  if (bytes_.empty())
    return false;  // libzip would take it for a new, empty archive
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the skin: libzip neither copies nor frees it, so bytes_ must not
  // change while the archive is open.
  zip_source_t* src = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return false;
  }
  archive_ = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive_) {
    // Only a successful open takes over the source; after a failure it is still ours to free.
    zip_source_free(src);
    Log(std::string("skin archive unreadable: ") + zip_error_strerror(&error));
  }
  zip_error_fini(&error);
  return archive_ != nullptr;
}

std::optional<std::string> Skin::Read(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name(path);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  // The declared size comes from the archive: a damaged or hostile one may claim gigabytes.
  if (st.size > kMaxEntryBytes) {
    Log("skin entry too large: " + name);
    return std::nullopt;
  }
  zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
  if (!file)
    return std::nullopt;
  std::string out(st.size, '\0');
  zip_int64_t got = zip_fread(file, out.data(), st.size);
  zip_fclose(file);
  // A short read counts as a failure, so callers never get an entry padded with zeros.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    return std::nullopt;
  return out;
}

std::vector<std::string> Skin::List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    if (const char* name = zip_get_name(archive_, i, 0))
      names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> Skin::ReadFromDisk(const std::string& path) const {
  std::filesystem::path host;
  if (path.starts_with('/')) {
    host = path;
  } else {
    auto mapped = platform::ToHostPath(platform::Utf8ToWide(path));
    if (!mapped)
      return std::nullopt;
    host = *mapped;
  }
  std::ifstream in(host, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

const Bitmap* Skin::Image(const std::string& path) {
  {
    // The lock is released before loading because Read takes the same non-recursive mutex; holding
    // it here would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = images_.find(path);
    if (it != images_.end())
      return it->second.get();
  }
  std::optional<std::string> data = IsAbsolute(path) ? ReadFromDisk(path) : Read(path);
  std::unique_ptr<Bitmap> bitmap;
  if (data) {
    if (std::optional<Bitmap> decoded =
            DecodePng({reinterpret_cast<const uint8_t*>(data->data()), data->size()}))
      bitmap = std::make_unique<Bitmap>(std::move(*decoded));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A missing picture may appear later (a download finishing), so only hits are cached for
  // disk paths; archive misses are final.
  const Bitmap* result = bitmap.get();
  if (bitmap || !IsAbsolute(path)) {
    // Two threads may decode the same path at once. The first insertion wins and both return its
    // pointer, so a pointer already given out stays valid.
    auto [it, inserted] = images_.try_emplace(path, std::move(bitmap));
    result = it->second.get();
  }
  if (!result && reported_.insert(path).second)
    Log((data ? "image unreadable: " : "image missing: ") + path);
  return result;
}

}  // namespace dui
