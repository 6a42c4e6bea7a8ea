// Screen, OpenGL and display adapters. libX11 and libEGL are loaded at run time so that a machine
// without them (or without a display) simply has no screen and no OpenGL context.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
// libpci's header has no C++ linkage block of its own.
extern "C" {
#include <pci/pci.h>
}
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xf86drm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "src/platform/helper_process_internal.h"
#include "src/platform/scoped_fd.h"
#include "src/platform/shared_library.h"
#include "src/platform/system_info.h"
#include "src/platform/system_info_internal.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;
using nlohmann::json;
using system_info_internal::LoadSystemJson;
using system_info_internal::ReadFirstLine;

namespace {

// Loaded once and never unloaded: drivers behind libEGL register exit handlers.
const SharedLibrary* OpenLibrary(const char* name) {
  std::optional<SharedLibrary> lib = SharedLibrary::Load(name, nullptr);
  // The heap object is never deleted, so its destructor does not run even at exit. Callers keep
  // the pointer in a function static, so a failed load is remembered as nullptr and not tried
  // again.
  return lib ? new SharedLibrary(std::move(*lib)) : nullptr;
}

// F must match the C signature of the named function exactly, since nothing checks it. Callers
// test the result for null before use.
template <typename F>
F Sym(const SharedLibrary* lib, const char* name) {
  return lib->SymbolAs<F>(name);
}

// Null or another non-object means "no screen". Missing sizes become 0, and a missing dpi is 96
// even when the pixel and millimetre widths are given; it is not worked out from them as in
// X11Screen.
std::optional<ScreenInfo> ScreenFromJson(const json& s) {
  if (!s.is_object())
    return std::nullopt;
  ScreenInfo info;
  info.width = s.value("width", 0);
  info.height = s.value("height", 0);
  info.width_mm = s.value("width_mm", 0);
  info.height_mm = s.value("height_mm", 0);
  info.dpi = s.value("dpi", 96);
  return info;
}

std::optional<ScreenInfo> X11Screen() {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name)
    return std::nullopt;
  static const SharedLibrary* lib = OpenLibrary("libX11.so.6");
  if (!lib)
    return std::nullopt;
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  using ScreenFn = int (*)(void*);
  using DimFn = int (*)(void*, int);
  auto open_display = Sym<OpenFn>(lib, "XOpenDisplay");
  auto close_display = Sym<CloseFn>(lib, "XCloseDisplay");
  auto default_screen = Sym<ScreenFn>(lib, "XDefaultScreen");
  auto width = Sym<DimFn>(lib, "XDisplayWidth");
  auto height = Sym<DimFn>(lib, "XDisplayHeight");
  auto width_mm = Sym<DimFn>(lib, "XDisplayWidthMM");
  auto height_mm = Sym<DimFn>(lib, "XDisplayHeightMM");
  // All seven functions are checked before the display is opened, so no failure after this point
  // can leave an open connection behind.
  if (!open_display || !close_display || !default_screen || !width || !height || !width_mm ||
      !height_mm) {
    return std::nullopt;
  }
  void* d = open_display(display_name);
  if (!d)
    return std::nullopt;
  const int s = default_screen(d);
  // The sizes are copied out as plain integers because d may not be used once close_display has
  // run.
  ScreenInfo info{width(d, s), height(d, s), width_mm(d, s), height_mm(d, s), 96};
  close_display(d);
  // A display that reports no physical width keeps 96 dpi, which also avoids dividing by zero.
  // Otherwise 1920 pixels over 527 mm give 1920 * 25.4 / 527 = 92.54, rounded to 93.
  if (info.width_mm > 0) {
    info.dpi = static_cast<int>(std::lround(info.width * 25.4 / info.width_mm));
  }
  return info;
}

// Table of EGL entry points found at run time, so the program needs the EGL headers but not the
// library itself. Load must have returned true before Open or any pointer is used, because later
// calls do not test them.
struct Egl {
  PFNEGLGETPROCADDRESSPROC get_proc = nullptr;
  PFNEGLGETDISPLAYPROC get_display = nullptr;
  PFNEGLINITIALIZEPROC initialize = nullptr;
  PFNEGLTERMINATEPROC terminate = nullptr;
  PFNEGLBINDAPIPROC bind_api = nullptr;
  PFNEGLCHOOSECONFIGPROC choose_config = nullptr;
  PFNEGLCREATECONTEXTPROC create_context = nullptr;
  PFNEGLDESTROYCONTEXTPROC destroy_context = nullptr;
  PFNEGLMAKECURRENTPROC make_current = nullptr;

  // Succeeds only when all nine functions are found. The library handle is shared by every Egl
  // object, while the pointers are filled in for each one.
  bool Load() {
    static const SharedLibrary* lib = OpenLibrary("libEGL.so.1");
    if (!lib)
      return false;
    get_proc = Sym<PFNEGLGETPROCADDRESSPROC>(lib, "eglGetProcAddress");
    get_display = Sym<PFNEGLGETDISPLAYPROC>(lib, "eglGetDisplay");
    initialize = Sym<PFNEGLINITIALIZEPROC>(lib, "eglInitialize");
    terminate = Sym<PFNEGLTERMINATEPROC>(lib, "eglTerminate");
    bind_api = Sym<PFNEGLBINDAPIPROC>(lib, "eglBindAPI");
    choose_config = Sym<PFNEGLCHOOSECONFIGPROC>(lib, "eglChooseConfig");
    create_context = Sym<PFNEGLCREATECONTEXTPROC>(lib, "eglCreateContext");
    destroy_context = Sym<PFNEGLDESTROYCONTEXTPROC>(lib, "eglDestroyContext");
    make_current = Sym<PFNEGLMAKECURRENTPROC>(lib, "eglMakeCurrent");
    return get_proc && get_display && initialize && terminate && bind_api && choose_config &&
           create_context && destroy_context && make_current;
  }

  // Surfaceless Mesa first (works without any display), then the default display.
  EGLDisplay Open() {
    // This is an extension function, so it is asked for through eglGetProcAddress and may be null.
    // A non-null pointer does not prove support either, hence the checks on the display it
    // returns.
    auto platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(get_proc("eglGetPlatformDisplayEXT"));
    EGLint major = 0, minor = 0;
    if (platform_display) {
      EGLDisplay d = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY && initialize(d, &major, &minor))
        return d;
    }
    // Reached when the extension is absent, or when the surfaceless display is refused or fails to
    // initialise. Whichever display is returned is already initialised, and the caller has to
    // terminate it.
    EGLDisplay d = get_display(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && initialize(d, &major, &minor))
      return d;
    return EGL_NO_DISPLAY;
  }
};

constexpr unsigned kGlVendor = 0x1F00;
constexpr unsigned kGlRenderer = 0x1F01;
constexpr unsigned kGlVersion = 0x1F02;

// Needs a current context on the calling thread, since glGetString gives null without one, which
// becomes "". The text is copied, so it outlives the context that owns it.
std::string GlString(const Egl& egl, unsigned name) {
  using GetStringFn = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetStringFn>(egl.get_proc("glGetString"));
  const unsigned char* s = get_string ? get_string(name) : nullptr;
  return s ? reinterpret_cast<const char*>(s) : "";
}

std::optional<OpenGlProbe> EglProbe(const std::vector<std::pair<int, int>>& versions) {
  Egl egl;
  if (!egl.Load())
    return std::nullopt;
  EGLDisplay d = egl.Open();
  if (d == EGL_NO_DISPLAY)
    return std::nullopt;
  // Stays empty unless the legacy context can be made current; a core context alone does not count
  // as a successful probe.
  std::optional<OpenGlProbe> result;
  EGLConfig config = nullptr;
  EGLint count = 0;
  const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  // The call can succeed and still match nothing, so count is checked as well. A null config is
  // then passed on, which works only where EGL allows contexts without one; elsewhere context
  // creation fails and the probe ends empty.
  if (!egl.choose_config(d, config_attribs, &config, 1, &count) || count < 1)
    config = nullptr;
  // EGL starts each thread with OpenGL ES as its current API. Without this call the contexts below
  // would be ES ones.
  if (egl.bind_api(EGL_OPENGL_API)) {
    // No attributes means no version or profile is requested, which gives the legacy context whose
    // strings are reported.
    EGLContext legacy = egl.create_context(d, config, EGL_NO_CONTEXT, nullptr);
    if (legacy != EGL_NO_CONTEXT) {
      // No surface is bound, as nothing is drawn; a driver that insists on a surface fails here
      // and yields no result.
      if (egl.make_current(d, EGL_NO_SURFACE, EGL_NO_SURFACE, legacy)) {
        OpenGlProbe probe;
        for (const auto& [major, minor] : versions) {
          const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                    major,
                                    EGL_CONTEXT_MINOR_VERSION,
                                    minor,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                    EGL_NONE};
          // Core contexts are created but never made current, so the legacy context stays current
          // for the strings read after the loop. With versions 3.3 and 3.2 and a driver that
          // refuses 3.3, the second pass sets core_version to (3, 2).
          EGLContext core = egl.create_context(d, config, EGL_NO_CONTEXT, attribs);
          if (core == EGL_NO_CONTEXT)
            continue;
          egl.destroy_context(d, core);
          probe.core_version = std::make_pair(major, minor);
          break;
        }
        probe.vendor = GlString(egl, kGlVendor);
        probe.renderer = GlString(egl, kGlRenderer);
        probe.version = GlString(egl, kGlVersion);
        result = std::move(probe);
        // Released before it is destroyed, because EGL puts off destroying a context that is still
        // current.
        egl.make_current(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      egl.destroy_context(d, legacy);
    }
  }
  // Every path after a successful Open comes through here, with or without a result.
  egl.terminate(d);
  return result;
}

// Reads both the "opengl" entry of system.json and the answer of the probe process, so its keys
// must stay in step with ProbeToJson.
std::optional<OpenGlProbe> ProbeFromJson(const json& j,
                                         const std::vector<std::pair<int, int>>& versions) {
  if (!j.is_object())
    return std::nullopt;
  OpenGlProbe probe;
  probe.vendor = j.value("vendor", "");
  probe.renderer = j.value("renderer", "");
  probe.version = j.value("version", "");
  std::vector<std::string> allowed = j.value("core", std::vector<std::string>{});
  // The order of versions decides, not the order of "core": asked for 4.6 then 3.3 with "core"
  // holding "3.2" and "3.3", the result is (3, 3). The match is on exact text.
  for (const auto& [major, minor] : versions) {
    const std::string v = std::to_string(major) + "." + std::to_string(minor);
    if (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) {
      probe.core_version = std::make_pair(major, minor);
      break;
    }
  }
  return probe;
}

// The driver stack behind a context (Mesa with LLVM, or a vendor driver) stays mapped for good
// once loaded and costs tens of MiB, and a faulty driver can crash its process. So the probe runs
// in a short-lived copy of this program, started with kProbeArgument, which answers one JSON line.
constexpr char kProbeArgument[] = "--nimbrel-internal-opengl-probe";
constexpr int kProbeTimeoutMs = 15000;

// A failed probe becomes JSON null, which ProbeFromJson turns back into nullopt. "core" holds at
// most one entry, the version that worked.
json ProbeToJson(const std::optional<OpenGlProbe>& probe) {
  if (!probe)
    return nullptr;
  json j = {{"vendor", probe->vendor},
            {"renderer", probe->renderer},
            {"version", probe->version},
            {"core", json::array()}};
  if (probe->core_version) {
    j["core"].push_back(std::to_string(probe->core_version->first) + "." +
                        std::to_string(probe->core_version->second));
  }
  return j;
}

// argv[2] is "M.m,M.m,...": the core versions to try, in order.
std::vector<std::pair<int, int>> ParseVersions(const char* text) {
  std::vector<std::pair<int, int>> out;
  int major = 0, minor = 0, used = 0;
  // %n is not counted in sscanf's result, so 2 means both numbers were read and used holds the
  // length consumed. For "3.3,3.2" the first pass uses 3 characters, stops at the comma and steps
  // over it; an empty text gives an empty list.
  while (text && std::sscanf(text, "%d.%d%n", &major, &minor, &used) == 2) {
    out.emplace_back(major, minor);
    text += used;
    if (*text != ',')
      break;
    ++text;
  }
  return out;
}

}  // namespace

// ProbeInChild starts this same program again, so main has to call this before its normal work, or
// the copy would run as the full program. An ordinary run returns at once; a probe run never
// returns. An empty version list still arrives as an empty argv[2], so argc is 3.
void RunDisplayProbeIfAsked(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], kProbeArgument) != 0)
    return;
  // Driver strings need not be valid UTF-8, and dump would throw on bad bytes; replace substitutes
  // them instead.
  const std::string line = ProbeToJson(EglProbe(ParseVersions(argv[2])))
                               .dump(-1, ' ', false, json::error_handler_t::replace) +
                           "\n";
  size_t done = 0;
  // A write may take only part of the line. On error the rest is dropped, and the parent treats
  // the cut-off JSON as no context.
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  // Skips exit handlers and static destructors, including those registered by the driver. Nothing
  // is lost, as the line went out through write and not a stdio buffer.
  _exit(0);
}

namespace {

// nullopt when the probe copy could not run at all (the caller then probes in-process).
std::optional<std::optional<OpenGlProbe>> ProbeInChild(
    const std::vector<std::pair<int, int>>& versions) {
  std::string list;
  for (const auto& [major, minor] : versions) {
    if (!list.empty())
      list += ",";
    list += std::to_string(major) + "." + std::to_string(minor);
  }
  int fds[2];
  // Close-on-exec keeps both ends out of other processes started meanwhile. The copy that dup2
  // puts on the child's standard output does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return std::nullopt;
  ScopedFd read_end(fds[0]);
  ScopedFd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // File actions run in the order added, so the pipe is already on standard output when everything
  // above standard error is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  const char* argv[] = {"/proc/self/exe", kProbeArgument, list.c_str(), nullptr};
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy must go before reading starts, or the pipe would never report its end and
  // each probe would last until the timeout.
  write_end.reset();
  if (rc != 0)
    return std::nullopt;
  std::string out;
  // One deadline covers the whole exchange; each poll gets only the time left, so a child that
  // trickles output cannot extend it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd pfd{read_end.get(), POLLIN, 0};
    if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
      kill(pid, SIGKILL);  // a hung driver
      break;
    }
    char buffer[4096];
    const ssize_t n = read(read_end.get(), buffer, sizeof(buffer));
    if (n <= 0)
      break;
    out.append(buffer, static_cast<size_t>(n));
  }
  // Closed before the wait so that a child still writing gets an error instead of blocking on a
  // full pipe.
  read_end.reset();
  // Reaps the child so no zombie remains. Its exit status is ignored; only the text it wrote is
  // judged.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  const json j = json::parse(out, nullptr, /*allow_exceptions=*/false);
  // The outer optional is set and the inner one empty, which tells ProbeOpenGlContext not to
  // repeat the probe in this process.
  if (j.is_discarded())
    return std::optional<OpenGlProbe>();  // crashed or hung: no context
  return ProbeFromJson(j, versions);
}

// Turns sysfs form into hardware-id form: "0x3e9b" becomes "3E9B". An empty string stays empty.
std::wstring UpperHex(std::string s) {
  if (s.rfind("0x", 0) == 0)
    s = s.substr(2);
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Utf8ToWide(s);
}

// The card's name in the PCI id database, "" when it has none.
std::string PciName(const std::string& vendor, const std::string& device) {
  // Base 16 accepts the "0x" prefix, so "0x8086" gives 32902. An unreadable id file arrives as "",
  // makes stoi throw and ends as -1.
  const auto number = [](const std::string& hex) -> int {
    try {
      return std::stoi(hex, nullptr, 16);
    } catch (const std::exception&) {
      return -1;
    }
  };
  const int v = number(vendor), d = number(device);
  if (v < 0 || d < 0)
    return "";
  // Only the name list is used: no bus access, nothing that could end the process.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  // One access object is kept for the life of the process, as it holds the loaded name list; the
  // mutex guards that shared state.
  static pci_access* access = pci_alloc();
  if (!access)
    return "";
  char buf[512];
  // PCI_LOOKUP_NO_NUMBERS makes an unknown id give null instead of a name built from its digits,
  // so the caller can fall back to other sources.
  const char* name =
      pci_lookup_name(access, buf, sizeof(buf),
                      PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS, v, d);
  return name ? name : "";
}

struct DrmFacts {
  std::string description;  // "Intel Graphics"
  std::string date;         // Windows form
};

// From the DRM driver behind the device's render node (or card node), when this user may open
// one.
DrmFacts ReadDrmFacts(const fs::path& device) {
  std::error_code ec;
  std::vector<std::string> nodes;
  for (const auto& e : fs::directory_iterator(device / "drm", ec))
    nodes.push_back(e.path().filename().string());
  // Render nodes come first because they can usually be opened without being the display's master:
  // "card0", "renderD128" is tried as renderD128, then card0.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return (a.rfind("renderD", 0) == 0) > (b.rfind("renderD", 0) == 0);
  });
  for (const std::string& node : nodes) {
    if (node.rfind("renderD", 0) != 0 && node.rfind("card", 0) != 0)
      continue;
    ScopedFd fd(open(("/dev/dri/" + node).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
      continue;
    drmVersionPtr version = drmGetVersion(fd.get());
    if (!version)
      continue;
    DrmFacts facts;
    // The strings are taken by their stated lengths and copied, so drmFreeVersion can release the
    // originals before the return.
    if (version->desc)
      facts.description.assign(version->desc, static_cast<size_t>(version->desc_len));
    if (version->date)
      facts.date = system_info_internal::WindowsDriverDate(
          std::string_view(version->date, static_cast<size_t>(version->date_len)));
    drmFreeVersion(version);
    return facts;
  }
  return {};
}

}  // namespace

std::optional<ScreenInfo> GetScreenInfo() {
  json sys = LoadSystemJson();
  // The presence of the key decides: "screen": null means no screen and does not fall through to
  // X11.
  if (auto it = sys.find("screen"); it != sys.end())
    return ScreenFromJson(*it);
  return X11Screen();
}

std::optional<OpenGlProbe> ProbeOpenGlContext(const std::vector<std::pair<int, int>>& versions) {
  json sys = LoadSystemJson();
  if (auto it = sys.find("opengl"); it != sys.end())
    return ProbeFromJson(*it, versions);
  // This tests the outer optional only, so a child that ran and found no context also ends here.
  // In-process probing is left for when the child could not be started.
  if (auto probed = ProbeInChild(versions))
    return *probed;
  // Mesa's EGL is not safe to initialise from two threads at once.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  return EglProbe(versions);
}

std::vector<DisplayAdapter> EnumerateDisplayAdapters() {
  json sys = LoadSystemJson();
  // An array replaces the real hardware entirely, so an empty one describes a machine without
  // adapters. Any other type is ignored and the device tree is read.
  if (auto it = sys.find("display_adapters"); it != sys.end() && it->is_array()) {
    std::vector<DisplayAdapter> out;
    for (const json& a : *it) {
      if (!a.is_object())
        continue;
      const auto text = [&a](const char* key) {
        return a.contains(key) && a[key].is_string() ? Utf8ToWide(a[key].get<std::string>())
                                                     : std::wstring();
      };
      out.push_back(
          {text("hardware_id"), text("description"), text("driver_version"), text("driver_date")});
    }
    return out;
  }
  // Only the device tree can be redirected; the DRM nodes and module versions are still looked up
  // in the host's /dev/dri and /sys/module.
  fs::path root = "/sys/bus/pci/devices";
  if (auto it = sys.find("pci_devices_directory"); it != sys.end() && it->is_string())
    root = it->get<std::string>();
  std::vector<DisplayAdapter> out;
  std::error_code ec;
  std::vector<fs::path> devices;
  for (const auto& e : fs::directory_iterator(root, ec))
    devices.push_back(e.path());
  // Directory order is unspecified; sorting by path keeps the adapter order the same from call to
  // call.
  std::sort(devices.begin(), devices.end());
  for (const fs::path& dev : devices) {
    auto cls = ReadFirstLine(dev / "class");
    // The first byte of the class code is the base class, so both "0x030000" (VGA) and "0x030200"
    // (3D controller) match.
    if (!cls || cls->rfind("0x03", 0) != 0)
      continue;  // display controller class
    const std::string vendor = ReadFirstLine(dev / "vendor").value_or("");
    const std::string device = ReadFirstLine(dev / "device").value_or("");
    DisplayAdapter a;
    // Windows writes the subsystem device before its vendor: device 0x07e6 and vendor 0x1028 give
    // SUBSYS_07E61028. A missing file leaves its digits empty but keeps the field label.
    a.hardware_id = L"PCI\\VEN_" + UpperHex(vendor) + L"&DEV_" + UpperHex(device) + L"&SUBSYS_" +
                    UpperHex(ReadFirstLine(dev / "subsystem_device").value_or("")) +
                    UpperHex(ReadFirstLine(dev / "subsystem_vendor").value_or("")) + L"&REV_" +
                    UpperHex(ReadFirstLine(dev / "revision").value_or(""));
    const DrmFacts drm = ReadDrmFacts(dev);
    std::string name = PciName(vendor, device);
    if (name.empty())
      name = drm.description;
    // "driver" is a link whose target is named after the bound driver. With no driver bound, ec is
    // set and the version stays empty; on success canonical clears any earlier error.
    fs::path driver = fs::canonical(dev / "driver", ec);
    if (!ec) {
      if (name.empty())
        name = driver.filename().string();
      a.driver_version = Utf8ToWide(
          ReadFirstLine(fs::path("/sys/module") / driver.filename() / "version").value_or(""));
    }
    a.description = Utf8ToWide(name);
    a.driver_date = Utf8ToWide(drm.date);
    out.push_back(std::move(a));
  }
  return out;
}

namespace system_info_internal {

// Turns "20201103" into "11-3-2020": the numbers lose their leading zeros and the year is copied
// as text. Checking for eight digits first means stoi cannot throw. The day is checked against 1
// to 31 only, not against the month.
std::string WindowsDriverDate(std::string_view d) {
  if (d.size() != 8 ||
      !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "";
  const int month = std::stoi(std::string(d.substr(4, 2)));
  const int day = std::stoi(std::string(d.substr(6, 2)));
  if (month < 1 || month > 12 || day < 1 || day > 31)
    return "";
  return fmt::format("{}-{}-{}", month, day, d.substr(0, 4));
}

}  // namespace system_info_internal

}  // namespace platform
