/*
 * Produces archives and files for extraction tests and turns an extracted tree back into plain
 * pairs that a test can compare. Archives come either from an external tool run over a real folder
 * or, entry by entry, from libarchive, which can describe links, devices and names with no
 * counterpart on disk. Both the generated noise and the entry times are fixed, so expected values
 * can be written down in advance.
 */
#include "src/kits/sevenzip/testing/archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#include "src/testing/test_support.h"

namespace sevenzip::testing {
namespace fs = std::filesystem;

namespace {

std::string Utf8(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// libarchive's write callback: it returns the number of bytes taken, or -1 to report failure. A
// stream error is sticky, so every later call fails too.
la_ssize_t WriteToStream(struct archive*, void* stream, const void* data, size_t size) {
  auto* out = static_cast<std::ofstream*>(stream);
  out->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return *out ? static_cast<la_ssize_t>(size) : -1;
}

}  // namespace

int PackFolder(const fs::path& tool,
               const fs::path& src,
               const fs::path& archive,
               const std::vector<std::string>& switches) {
  std::vector<std::string> args = {"a", "-t7z"};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back(archive.string());
  args.push_back(".");
  return RunTool(tool, args, src);
}

// The same seed gives the same bytes on every platform, since the standard fixes the mt19937
// sequence. Each draw keeps its low 8 bits, which leaves data that hardly compresses.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out)
    c = static_cast<char>(gen());
  return out;
}

void WriteFile(const fs::path& path, const std::string& content, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the content before the mode changes, which may make the file read-only.
  out.close();
  SetFileMode(path, mode);
}

std::vector<std::pair<std::string, std::string>> DescribeTree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = Utf8(fs::relative(entry.path(), root));
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // read as "dir".
    if (entry.is_symlink()) {
      out.emplace_back(rel, "link:" + Utf8(fs::read_symlink(entry.path())));
    } else if (entry.is_directory()) {
      out.emplace_back(rel, "dir");
    } else {
      out.emplace_back(rel, testing_support::ReadFileText(entry.path()));
    }
  }
  // Directory iteration has no specified order; sorting lets callers compare against a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

void WriteRaw7z(const fs::path& archive_path, const std::vector<RawEntry>& entries, bool stored) {
  struct archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  if (stored)
    archive_write_set_format_option(a, "7zip", "compression", "store");
  // Through a stream of the path, so that the same code opens wide Windows paths.
  std::ofstream out(archive_path, std::ios::binary | std::ios::trunc);
  if (!out ||
      archive_write_open2(a, &out, nullptr, &WriteToStream, nullptr, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write the archive");
  }
  for (const RawEntry& raw : entries) {
    struct archive_entry* e = archive_entry_new();
    SetEntryName(e, raw.name);
    archive_entry_set_mtime(e, 1000000000, 0);
    switch (raw.kind) {
      case RawEntry::Kind::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be known before the header is written, and bounds the data accepted
        // afterwards.
        archive_entry_set_size(e, static_cast<la_int64_t>(raw.data.size()));
        break;
      case RawEntry::Kind::kDirectory:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case RawEntry::Kind::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, raw.data.c_str());
        break;
      case RawEntry::Kind::kFifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case RawEntry::Kind::kCharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        break;
      case RawEntry::Kind::kBlockDevice:
        archive_entry_set_filetype(e, AE_IFBLK);
        break;
      case RawEntry::Kind::kSocket:
        archive_entry_set_filetype(e, AE_IFSOCK);
        break;
    }
    // Zero keeps the default set for the kind above; 0444 on a file replaces 0644. The file type
    // is unaffected.
    if (raw.mode != 0)
      archive_entry_set_perm(e, raw.mode);
    archive_write_header(a, e);
    if (raw.kind == RawEntry::Kind::kFile)
      archive_write_data(a, raw.data.data(), raw.data.size());
    archive_entry_free(e);
  }
  // Closing still sends output through the callback, so the stream must be alive here.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace sevenzip::testing
