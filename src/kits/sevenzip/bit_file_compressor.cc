/*
 * Turns files and folders into a flat list of sources and stored names, then hands that list to
 * the plugin in one create call. The public methods differ in how they choose the stored names,
 * while AddTree does the walking and Write makes the call. The walk is complete before the plugin
 * starts, so a folder that cannot be listed fails before the output archive is touched.
 */
#include "src/kits/sevenzip/bit_file_compressor.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sevenzip {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowFs(const std::error_code& ec, const fs::path& path) {
  throw BitException(ec.value(), "cannot read '" + internal::Utf8Path(path) + "': " + ec.message());
}

// A comparison that fails counts as different, which covers an output archive that does not exist
// yet.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

}  // namespace

BitFileCompressor::BitFileCompressor(const Bit7zLibrary& library, BitInOutFormat format)
    : library_(library), format_(format) {}

void BitFileCompressor::AddTree(const fs::path& source,
                                const std::string& name,
                                const fs::path& out_archive,
                                std::vector<Item>* items) {
  std::error_code ec;
  // Links are not followed, so a link to a folder is listed as a link and not walked, which also
  // rules out endless loops.
  fs::file_status status = fs::symlink_status(source, ec);
  if (ec)
    ThrowFs(ec, source);
  if (fs::is_regular_file(status) && SameFile(source, out_archive))
    return;
  // compressDirectory passes an empty name for its top folder, which then gets no entry of its
  // own.
  if (!name.empty())
    items->push_back({source, name});
  if (!fs::is_directory(status))
    return;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  // The loop above also ends when the listing fails, so a partial list must not pass for a full
  // one.
  if (ec)
    ThrowFs(ec, source);
  // Directory order is unspecified; sorting makes the order of entries repeatable.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    std::string child_name = internal::Utf8Path(child.filename());
    // Child "a.txt" under "docs" is stored as "docs/a.txt", and under an empty name as "a.txt".
    AddTree(child, name.empty() ? child_name : name + "/" + child_name, out_archive, items);
  }
}

void BitFileCompressor::compress(const std::vector<fs::path>& in_paths,
                                 const fs::path& out_archive) const {
  std::vector<Item> items;
  for (const fs::path& path : in_paths) {
    fs::path name = path.filename();
    if (name.empty())
      name = path.parent_path().filename();  // "dir/" names the folder
    if (name.empty() || name == "." || name == "..") {
      throw BitException(EINVAL,
                         "cannot name '" + internal::Utf8Path(path) + "' inside an archive");
    }
    AddTree(path, internal::Utf8Path(name), out_archive, &items);
  }
  Write(items, out_archive);
}

void BitFileCompressor::compressFiles(const std::map<fs::path, std::string>& in_paths,
                                      const fs::path& out_archive) const {
  std::vector<Item> items;
  for (const auto& [path, name] : in_paths)
    AddTree(path, name, out_archive, &items);
  Write(items, out_archive);
}

void BitFileCompressor::compressDirectory(const fs::path& in_dir,
                                          const fs::path& out_archive) const {
  std::error_code ec;
  if (!fs::is_directory(in_dir, ec)) {
    // When the path exists but is no folder, ec is clear and ENOTDIR stands in.
    throw BitException(ec ? ec.value() : ENOTDIR,
                       "'" + internal::Utf8Path(in_dir) + "' is not a folder");
  }
  std::vector<Item> items;
  AddTree(in_dir, "", out_archive, &items);
  Write(items, out_archive);
}

void BitFileCompressor::Write(const std::vector<Item>& items, const fs::path& out_archive) const {
  std::vector<std::string> sources;
  sources.reserve(items.size());
  for (const Item& item : items)
    sources.push_back(internal::Utf8Path(item.source));
  std::vector<sz_item> raw;
  raw.reserve(items.size());
  // raw holds bare pointers into sources and items, so both must stay unchanged until create
  // returns.
  for (size_t i = 0; i < items.size(); ++i)
    raw.push_back({sources[i].c_str(), items[i].name.c_str()});
  std::string archive = internal::Utf8Path(out_archive);
  internal::PluginCall call(library_);
  call.Check(library_.api().create(call.context(), format_.id(), archive.c_str(), raw.data(),
                                   raw.size(), level_));
}

}  // namespace sevenzip
