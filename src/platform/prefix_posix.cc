/*
 * Works out where the machine state lives and makes its folder tree before handing out the path.
 * The location is read from the environment on each call, while the tree is made only when this
 * process first meets that location. The test helper steers this by changing one variable, so it
 * has to exist before the tested code asks for a path, and no other thread may be reading the
 * environment while it is set up or torn down.
 */
#include "src/platform/prefix.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path ResolvePrefix() {
  // A variable that is set but empty counts as unset, here and in the two steps below.
  if (const char* p = std::getenv("NIMBREL_PREFIX"); p && *p)
    return fs::path(p);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    return fs::path(x) / "nimbrel" / "prefix";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return fs::path(home) / ".local" / "share" / "nimbrel" / "prefix";
}

void MakeDir(const fs::path& p, mode_t mode) {
  std::error_code ec;
  fs::create_directories(p, ec);
  // The mode is also applied to a folder that was already there, so each process puts it right on
  // its first use of the prefix.
  chmod(p.c_str(), mode);  // explicit: the umask must not decide who can reach shared objects
}

void CreateSkeleton(const fs::path& root) {
  const std::string user = PrefixUserName();
  const fs::path c = root / "drive_c";
  const fs::path home = c / "Users" / user;
  std::error_code ec;
  for (const fs::path& p :
       {c / "Program Files",
        c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs",
        c / "Windows" / "System32", home / "AppData" / "Roaming",
        home / "AppData" / "Local" / "Temp", home / "Desktop", root / "registry"}) {
    fs::create_directories(p, ec);
  }
  MakeDir(root / "objects", 0755);
  MakeDir(root / "objects" / "global", 0755);
  // Only the owner can enter the session folder, whereas the two above can be entered and listed
  // by other users but written only by the owner.
  MakeDir(root / "objects" / ("session-" + std::to_string(getuid())), 0700);
}

}  // namespace

std::string PrefixUserName() {
  // getpwuid's static record is shared by every thread; the reentrant form is not.
  passwd record{};
  passwd* pw = nullptr;
  std::vector<char> buffer(16384);
  // The call can return 0 and still find no account, leaving pw null, so both are checked before
  // falling back to USER.
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &pw) == 0 && pw && pw->pw_name &&
      *pw->pw_name) {
    return pw->pw_name;
  }
  if (const char* u = std::getenv("USER"); u && *u)
    return u;
  return "user";
}

fs::path PrefixDir() {
  static std::mutex mutex;
  // Never freed, so calls made while static objects are being destroyed still find it.
  static std::set<fs::path>* prepared = new std::set<fs::path>();
  fs::path root = ResolvePrefix();
  // Held while the skeleton is made, so a second thread gets the path only once the folders have
  // been set up.
  std::lock_guard<std::mutex> lock(mutex);
  // A prefix deleted after its first use is not made again by this process.
  if (!prepared->count(root)) {
    CreateSkeleton(root);
    prepared->insert(root);
  }
  return root;
}

ScopedPrefixForTesting::ScopedPrefixForTesting() {
  if (const char* old = std::getenv("NIMBREL_PREFIX")) {
    // Copied at once, because the setenv below may invalidate the pointer.
    old_value_ = old;
    had_old_value_ = true;
  }
  fs::path base = fs::temp_directory_path();
  std::string templ = (base / "nimbrel-prefix-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
  // writable buffer.
  char* made = mkdtemp(templ.data());
  path_ = made ? fs::path(made) : base / ("nimbrel-prefix-" + std::to_string(getpid()));
  setenv("NIMBREL_PREFIX", path_.c_str(), 1);
}

ScopedPrefixForTesting::~ScopedPrefixForTesting() {
  // The flag tells a variable that was empty from one that was unset, which the saved text alone
  // could not.
  if (had_old_value_) {
    setenv("NIMBREL_PREFIX", old_value_.c_str(), 1);
  } else {
    unsetenv("NIMBREL_PREFIX");
  }
  std::error_code ec;
  // The error code form does not throw on a file system error, which a destructor must not let
  // out.
  fs::remove_all(path_, ec);
}

}  // namespace platform
