#pragma once
// Helpers for archive tests: temporary folders, the 7-Zip command line, hand-made archives.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct archive_entry;

namespace sevenzip::testing {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Full path of 7zz found on PATH, if any (never on Windows).
std::optional<std::filesystem::path> FindSevenZipTool();

// Runs the program with the arguments in `cwd` (UTF-8 locale, output discarded); returns its
// exit code, or -1 when it could not be run.
int RunTool(const std::filesystem::path& program,
            const std::vector<std::string>& args,
            const std::filesystem::path& cwd);
// Same, returning what it printed.
std::string RunToolOutput(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& cwd);

// `7zz a -t7z SWITCHES ARCHIVE .` run in `src`: every file below it into the archive. Its exit
// code, as RunTool gives it.
int PackFolder(const std::filesystem::path& tool,
               const std::filesystem::path& src,
               const std::filesystem::path& archive,
               const std::vector<std::string>& switches);

// `size` bytes from a generator seeded with `seed`: incompressible, the same for the same seed.
std::string Noise(size_t size, unsigned seed);

void WriteFile(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644);

// Every entry below `root` as "relative/path" -> description ("dir", "link:<target>" or the
// file's content), for comparing whole trees.
std::vector<std::pair<std::string, std::string>> DescribeTree(const std::filesystem::path& root);

// The system's parts of the helpers above.
void SetFileMode(const std::filesystem::path& path, mode_t mode);
void SetEntryName(struct archive_entry* entry, const std::string& name);

// An entry of a hand-made 7z archive, stored exactly as given (no name checks).
struct RawEntry {
  enum class Kind {
    kFile,
    kDirectory,
    kSymlink,
    kFifo,
    kCharDevice,
    kBlockDevice,
    kSocket
  } kind = Kind::kFile;
  std::string name;
  std::string data;  // file content or link target
  mode_t mode = 0;   // all mode bits below the type (setuid...); 0 for the kind's default
};
// `stored`: data kept uncompressed, so a damaged byte fails only the entry holding it.
void WriteRaw7z(const std::filesystem::path& archive,
                const std::vector<RawEntry>& entries,
                bool stored = false);

}  // namespace sevenzip::testing
