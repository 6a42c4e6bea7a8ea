/*
 * Keeps a record of the machine's graphics setup, loaded from the registry at construction and
 * refreshed from two sources: a live OpenGL probe and a parsed dxdiag report. FetchOpenglInfo
 * decides by a time stamp whether to probe, writes the values back and may start a background
 * dxdiag run. A report that arrives before a vendor is known waits in pending_ until a successful
 * probe matches it. Nested locks are taken in the order fetch_mutex_, probe_mutex_,
 * pending_mutex_, mutex_. The free functions classify vendors, read adapter identifiers and run a
 * separate checker program.
 */
#include "src/common/env/graphic_info.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/probe_tasks.h"
#include "src/common/env/system_probes.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace env {

namespace {

using base::Hive;
using platform::Utf8ToWide;
using platform::WideToUtf8;

constexpr int64_t kRefreshMs = 604800000;  // 7 days
constexpr int64_t kNoDemoResult = -10240;
// Highest first; with core 3.3 and 3.2 available the probe is expected to report 3.3.
const std::vector<std::pair<int, int>> kCoreVersions = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2},
                                                        {4, 1}, {4, 0}, {3, 3}, {3, 2}};

// The dxdiag facts sit under one fixed name shared by all host programs, while the OpenGL values
// are stored under the name of the host program.
std::wstring DxdiagKey() {
  return GraphicInfoKey(L"dxdiag.exe");
}
std::wstring DurationKey() {
  return base::ProductLocations::Instance().root_key() + L"\\Duration";
}

std::string ReadText(const std::wstring& key, const wchar_t* name) {
  return WideToUtf8(base::ReadRegText(Hive::kLocalMachine, key, name, L""));
}
void WriteText(const std::wstring& key, const wchar_t* name, const std::string& value) {
  base::WriteRegText(Hive::kLocalMachine, key, name, Utf8ToWide(value));
}

bool ContainsIgnoreCase(std::string_view text, std::string_view word) {
  return platform::ToLowerAscii(text).find(platform::ToLowerAscii(word)) != std::string::npos;
}

// Wall-clock time, because the stamp is compared across process runs and restarts, where a steady
// clock has no common starting point.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Text after the first ':' of a report line.
std::wstring AfterColon(const std::wstring& line) {
  size_t colon = line.find(L':');
  // Only the first colon splits, so the colons of a time of day stay in the value. The blank after
  // the colon stays too: "Driver Version: 31.0" gives " 31.0".
  std::wstring v = colon == std::wstring::npos ? L"" : line.substr(colon + 1);
  // The report is read in binary, so a CRLF line still ends in '\r' after getline has removed the
  // '\n'.
  while (!v.empty() && (v.back() == L'\r' || v.back() == L'\n'))
    v.pop_back();
  return v;
}

// dxdiag writes its report as UTF-16 with a byte-order mark or as 8-bit text.
std::wstring ReadReport(const std::wstring& path) {
  auto host = platform::ToHostPath(path);
  if (!host)
    return L"";
  // Binary mode keeps the UTF-16 bytes intact; Windows text mode would translate line ends and
  // could stop at a 0x1A byte.
  std::ifstream in(*host, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    // Skips the two bytes of the mark; the size check before it keeps the subtraction from
    // wrapping.
    return platform::Utf16LeToWide(reinterpret_cast<const uint8_t*>(bytes.data()) + 2,
                                   bytes.size() - 2);
  }
  return Utf8ToWide(bytes);
}

}  // namespace

std::wstring GraphicInfoKey(std::wstring_view program) {
  return base::ProductLocations::Instance().GetEnvKey() + L"\\GraphicInfo\\" +
         std::wstring(program);
}

// A small state machine: lines are ignored up to the section heading, then a card is opened by its
// name line and completed by its date line. A card without a date line is never returned, and a
// report without the heading gives an empty list.
std::vector<DxdiagCard> ParseDxdiagReport(std::wstring_view report) {
  std::vector<DxdiagCard> cards;
  std::wistringstream in{std::wstring(report)};
  std::wstring line;
  bool in_section = false;
  std::optional<DxdiagCard> card;
  while (std::getline(in, line)) {
    if (!in_section) {
      in_section = line.find(L"Display Devices") != std::wstring::npos;
      continue;
    }
    if (line.find(L"Card name:") != std::wstring::npos) {
      card = DxdiagCard{WideToUtf8(AfterColon(line)), "", "", ""};
    } else if (line.find(L"Manufacturer:") != std::wstring::npos) {
      if (card)
        card->manufacturer = WideToUtf8(AfterColon(line));
    } else if (line.find(L"Driver Version:") != std::wstring::npos) {
      if (card)
        card->driver_version = WideToUtf8(AfterColon(line));
    } else if (line.find(L"Driver Date/Size:") != std::wstring::npos) {
      if (card) {
        std::wstring date = AfterColon(line);
        // Drops the size after the comma: " 2022/8/4 8:00:00, 1234 bytes" becomes " 2022/8/4
        // 8:00:00". Without a comma the whole text is kept.
        card->driver_date = WideToUtf8(date.substr(0, date.find(L',')));
        cards.push_back(std::move(*card));
        // A moved-from optional still holds a value, so it is reset to make later lines wait for
        // the next card name.
        card.reset();
      }
    } else if (line.find(L"Sound Devices") != std::wstring::npos) {
      break;
    }
  }
  return cards;
}

// The order of the tests decides when several names occur: vendor "NVIDIA" with renderer "on AMD
// board" gives "NVIDIA". Matching is case-sensitive except for Microsoft, and two empty inputs
// give "UNKNOWN".
std::string ClassifyGraphicsVendor(std::string_view vendor, std::string_view renderer) {
  const std::string text = std::string(vendor) + " " + std::string(renderer);
  auto has = [&](const char* w) { return text.find(w) != std::string::npos; };
  if (has("NVIDIA"))
    return "NVIDIA";
  if (has("AMD") || has("ATI") || has("Radeon"))
    return "AMD";
  if (has("Intel"))
    return "Intel";
  if (has("Qualcomm"))
    return "Qualcomm";
  if (ContainsIgnoreCase(text, "Microsoft"))
    return "Microsoft";
  return "UNKNOWN";
}

// Looks for the upper-case "VEN_" form only, so "pci\ven_10de" gives 0.
int DisplayVendorCode(std::wstring_view id) {
  auto has = [&](const wchar_t* w) { return id.find(w) != std::wstring_view::npos; };
  if (has(L"VEN_10DE"))
    return 3;
  if (has(L"VEN_1002"))
    return 2;
  if (has(L"VEN_8086"))
    return 1;
  if (has(L"VEN_5143"))
    return 4;
  return 0;
}

std::wstring DisplayDeviceId(std::wstring_view id) {
  static const std::wregex kDev(L"DEV_([0-9A-Fa-f]{4})");
  // The match refers into the searched string, so a named copy has to outlive the use of m.
  std::wstring text(id);
  std::wsmatch m;
  return std::regex_search(text, m, kDev) ? m[1].str() : L"";
}

std::vector<DisplayDevice> EnumerateDisplayDevices() {
  std::vector<DisplayDevice> out;
  for (const platform::DisplayAdapter& a : platform::EnumerateDisplayAdapters()) {
    DisplayDevice d;
    d.vendor_code = DisplayVendorCode(a.hardware_id);
    d.device_id = DisplayDeviceId(a.hardware_id);
    d.description = a.description;
    d.driver_version = a.driver_version;
    d.driver_date = a.driver_date;
    out.push_back(std::move(d));
  }
  return out;
}

GraphicInfoDetector::GraphicInfoDetector() {
  Load();
}

// Setting the flag under stop_mutex_ keeps the delayed thread from missing the wake-up between its
// check and its sleep. The flag only cuts the 60-second wait short: once dxdiag is running, the
// join lasts until it has ended. The join must come before the members go away, since the thread
// uses them.
GraphicInfoDetector::~GraphicInfoDetector() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (dxdiag_thread_.joinable())
    dxdiag_thread_.join();
}

// Absent values read as empty or 0, so a fresh machine gets vendor class "UNKNOWN". The fetched
// flag stays false, as loading does not count as a fetch.
void GraphicInfoDetector::Load() {
  const std::wstring own = GraphicInfoKey(HostProgramName());
  const std::wstring dx = DxdiagKey();
  std::lock_guard<std::mutex> lock(mutex_);
  info_.opengl_vendor = ReadText(own, L"OpenglVendor");
  info_.opengl_renderer = ReadText(own, L"OpenglRenderer");
  info_.opengl_version = ReadText(own, L"OpenglVersion");
  info_.opengl_major =
      static_cast<int>(base::ReadRegQword(Hive::kLocalMachine, own, L"OpenglMajorVersion", 0));
  info_.opengl_minor =
      static_cast<int>(base::ReadRegQword(Hive::kLocalMachine, own, L"OpenglMinorVersion", 0));
  info_.vendor_class = ClassifyGraphicsVendor(info_.opengl_vendor, info_.opengl_renderer);
  info_.driver_version = ReadText(dx, L"OpenglDriverVersion");
  info_.driver_date = ReadText(dx, L"OpenglDriverPublishDate");
  info_.second_vendor = ReadText(dx, L"SecondGCVendor");
  info_.second_renderer = ReadText(dx, L"SecondGCRenderer");
  info_.second_driver_version = ReadText(dx, L"SecondGCDriverVersion");
  info_.second_driver_date = ReadText(dx, L"SecondGCDriverPublishDate");
  const int64_t count = base::ReadRegQword(Hive::kLocalMachine, dx, L"GraphicCardCount", 0);
  // A missing or zero count becomes 1; only a stored count of 2 or more is taken over.
  info_.card_count = count >= 2 ? static_cast<int>(count) : 1;
}

GraphicInfo GraphicInfoDetector::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_;
}

void GraphicInfoDetector::FetchOpenglInfo() {
  std::unique_lock<std::mutex> fetch_lock(fetch_mutex_);
  const std::wstring duration = DurationKey();
  const int64_t last = base::ReadRegQword(Hive::kCurrentUser, duration, L"FetchOpenglInfo", 0);
  const int64_t now = NowMs();
  // A missing stamp reads as 0, which is always older than 7 days, so the first run probes. A
  // stamp 8 days old (691200000 ms) also passes the limit of 604800000 ms.
  if (last + kRefreshMs < now) {
    ProbeOpenGl();
    const std::wstring own = GraphicInfoKey(HostProgramName());
    GraphicInfo v = Snapshot();
    WriteText(own, L"OpenglVendor", v.opengl_vendor);
    WriteText(own, L"OpenglRenderer", v.opengl_renderer);
    WriteText(own, L"OpenglVersion", v.opengl_version);
    base::WriteRegQword(Hive::kLocalMachine, own, L"OpenglMajorVersion", v.opengl_major);
    base::WriteRegQword(Hive::kLocalMachine, own, L"OpenglMinorVersion", v.opengl_minor);
    // Stamped even when the probe found no context, so a failing machine is not probed again until
    // the 7 days have passed.
    base::WriteRegQword(Hive::kCurrentUser, duration, L"FetchOpenglInfo", now);
    if (HostIsStore())
      StartDxdiagOnce(false);
  } else {
    GraphicInfo v = Snapshot();
    // The count is written at the end of a match, also for a single card. Its absence therefore
    // means no report has been matched yet, and a one-card machine does not rerun dxdiag at every
    // start.
    if (!v.opengl_renderer.empty() && v.second_renderer.empty() && HostIsStore() &&
        !base::RegQwordExists(DxdiagKey(), L"GraphicCardCount")) {
      StartDxdiagOnce(true);
    }
  }
  fetch_lock.unlock();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    info_.fetched = true;
  }
  fetched_cv_.notify_all();
}

void GraphicInfoDetector::WaitGraphicsFetched() {
  FetchOpenglInfo();
  std::unique_lock<std::mutex> lock(mutex_);
  // The call above has already set the flag on this thread, and nothing clears it, so the wait
  // ends at once.
  fetched_cv_.wait(lock, [this] { return info_.fetched; });
}

void GraphicInfoDetector::ProbeOpenGl() {
  std::lock_guard<std::mutex> probe_lock(probe_mutex_);
  ++probes_;
  std::optional<platform::OpenGlProbe> probe = platform::ProbeOpenGlContext(kCoreVersions);
  if (!probe)
    return;  // no context: the fields keep their values
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a core version the major and minor numbers keep their loaded values, while the text
    // fields are still replaced.
    if (probe->core_version) {
      info_.opengl_major = probe->core_version->first;
      info_.opengl_minor = probe->core_version->second;
    }
    info_.opengl_vendor = probe->vendor;
    info_.opengl_renderer = probe->renderer;
    info_.vendor_class = ClassifyGraphicsVendor(probe->vendor, probe->renderer);
    // Keeps the part before the first blank: "4.6.0 NVIDIA 536.23" becomes "4.6.0", and "4.5"
    // stays whole.
    info_.opengl_version = probe->version.substr(0, probe->version.find(' '));
  }
  // mutex_ is released by now. ApplyDxdiagResult takes pending_mutex_ first and mutex_ second, so
  // holding both here in the reverse order could deadlock, and MatchDxdiagCards locks mutex_
  // itself.
  std::lock_guard<std::mutex> pending_lock(pending_mutex_);
  for (const auto& cards : pending_)
    MatchDxdiagCards(cards);
  pending_.clear();
}

void GraphicInfoDetector::MatchDxdiagCards(const std::vector<DxdiagCard>& cards) {
  // Returns before the once flag is touched, so a failed dxdiag run does not use up the single
  // match.
  if (cards.empty())
    return;
  std::call_once(match_once_, [&] {
    static const char* const kKeywords[] = {"NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft"};
    std::lock_guard<std::mutex> lock(mutex_);
    const char* keyword = nullptr;
    for (const char* k : kKeywords) {
      if (ContainsIgnoreCase(info_.opengl_vendor, k) ||
          ContainsIgnoreCase(info_.opengl_renderer, k)) {
        keyword = k;
        break;
      }
    }
    if (!keyword)
      return;
    std::optional<size_t> matched;
    for (size_t i = 0; i < cards.size() && !matched; ++i) {
      if (ContainsIgnoreCase(cards[i].name, keyword) ||
          ContainsIgnoreCase(cards[i].manufacturer, keyword)) {
        matched = i;
        info_.driver_version = cards[i].driver_version;
        info_.driver_date = cards[i].driver_date;
      }
    }
    if (cards.size() >= 2) {
      // With Intel at index 0 and NVIDIA at index 1, an NVIDIA context matches 1 and the second
      // card is 0. An Intel context matches 0, so the second card is 1.
      const DxdiagCard& second = cards[matched == 0u ? 1 : 0];
      info_.second_vendor = second.manufacturer;
      info_.second_renderer = second.name;
      info_.second_driver_version = second.driver_version;
      info_.second_driver_date = second.driver_date;
      info_.card_count = 2;
    }
    const std::wstring dx = DxdiagKey();
    // Empty values are skipped, which leaves an earlier stored value in place or the name absent.
    auto write = [&](const wchar_t* name, const std::string& v) {
      if (!v.empty())
        WriteText(dx, name, v);
    };
    write(L"OpenglDriverVersion", info_.driver_version);
    write(L"OpenglDriverPublishDate", info_.driver_date);
    write(L"SecondGCVendor", info_.second_vendor);
    write(L"SecondGCRenderer", info_.second_renderer);
    write(L"SecondGCDriverVersion", info_.second_driver_version);
    write(L"SecondGCDriverPublishDate", info_.second_driver_date);
    base::WriteRegQword(Hive::kLocalMachine, dx, L"GraphicCardCount", info_.card_count);
  });
}

void GraphicInfoDetector::ApplyDxdiagResult(std::vector<DxdiagCard> cards) {
  // The pending lock is held across the check so a probe finishing meanwhile cannot miss the
  // result (the probe sets the vendor before it takes this lock).
  std::lock_guard<std::mutex> pending_lock(pending_mutex_);
  bool have_vendor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    have_vendor = !info_.opengl_vendor.empty();
  }
  if (have_vendor) {
    MatchDxdiagCards(cards);
  } else {
    pending_.push_back(std::move(cards));
  }
}

std::vector<DxdiagCard> GraphicInfoDetector::RunDxdiag() {
  std::wstring program = HostProgramName();
  // Each pass removes one ".exe", so the loop ends; "NimbrelStore.exe" leads to
  // "NimbrelStore_dxdiag.log".
  for (size_t pos; (pos = program.find(L".exe")) != std::wstring::npos;)
    program.replace(pos, 4, L"_");
  const std::wstring out = platform::JoinWindowsPath(
      base::ProductLocations::Instance().GetTempFolder(base::kTempRoot), program + L"dxdiag.log");
  uint32_t error = 0;
  auto process = platform::StartProcess(L"", L"dxdiag /t " + platform::QuoteArgument(out),
                                        platform::StartOptions{}, &error);
  if (!process)
    return {};
  std::optional<uint32_t> code = process->WaitForever();
  if (!code || *code != 0)
    return {};
  return ParseDxdiagReport(ReadReport(out));
}

void GraphicInfoDetector::DelayGetSecondGraphicCardInfo() {
  {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // wait_for returns the flag: true means the record is being destroyed and dxdiag is not
    // started, false means the time ran out.
    if (stop_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stop_; }))
      return;
  }
  ApplyDxdiagResult(RunDxdiag());
}

void GraphicInfoDetector::StartDxdiagOnce(bool delayed) {
  // The first call fixes whether the run is delayed; later calls do nothing, whatever they pass.
  // Capturing this works because the destructor joins the thread.
  std::call_once(dxdiag_once_, [this, delayed] {
    dxdiag_thread_ = std::thread([this, delayed] {
      if (delayed) {
        DelayGetSecondGraphicCardInfo();
      } else {
        ApplyDxdiagResult(RunDxdiag());
      }
    });
  });
}

namespace {
std::mutex g_detector_mutex;
std::unique_ptr<GraphicInfoDetector> g_detector;  // destroyed at exit, which stops the delayed run
}  // namespace

// Created on first use under the lock, so concurrent first callers get the same record. The
// reference is valid until the test reset or process exit.
GraphicInfoDetector& GetGraphicInfoDetector() {
  std::lock_guard<std::mutex> lock(g_detector_mutex);
  if (!g_detector)
    g_detector = std::make_unique<GraphicInfoDetector>();
  return *g_detector;
}

void StartGraphicsFetchOnce() {
  static std::once_flag once;
  std::call_once(once, [] { StartProbeTask([] { GetGraphicInfoDetector().FetchOpenglInfo(); }); });
}

void ResetGraphicInfoDetectorForTesting() {
  std::lock_guard<std::mutex> lock(g_detector_mutex);
  g_detector.reset();
}

// Does not wait for the checker. If the checker is absent or cannot start, nothing is stored and
// later calls in this process keep returning -10240, since the once flag is spent.
int64_t GetOpenGlDemoResult() {
  const std::wstring env_key = base::ProductLocations::Instance().GetEnvKey();
  if (base::RegQwordExists(env_key, L"OpenglDemoResult")) {
    return base::ReadRegQword(Hive::kLocalMachine, env_key, L"OpenglDemoResult", kNoDemoResult);
  }
  static std::once_flag once;
  std::call_once(once, [env_key] {
    StartProbeTask([env_key] {
      if (base::ReadRegQword(Hive::kLocalMachine, env_key, L"OpenglDemoResult", 1) == 0)
        return;
      const std::wstring folder =
          base::ProductLocations::Instance().GetVersionedFolder(base::kComponentStore);
      const std::wstring checker = platform::JoinWindowsPath(folder, L"opengl_checker.exe");
      if (!platform::PathExists(checker))
        return;
      platform::StartOptions options;
      options.working_dir = folder;
      options.hide_output = true;
      uint32_t error = 0;
      auto process =
          platform::StartProcess(checker, platform::QuoteArgument(checker), options, &error);
      if (!process)
        return;
      if (auto code = process->WaitForever()) {
        // The signed cast keeps negative exit codes negative in the 64-bit value: 0xFFFFFFFF is
        // stored as -1, not 4294967295.
        base::WriteRegQword(Hive::kLocalMachine, env_key, L"OpenglDemoResult",
                            static_cast<int32_t>(*code));
      }
    });
  });
  return kNoDemoResult;
}

}  // namespace env
