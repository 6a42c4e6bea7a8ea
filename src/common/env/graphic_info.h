#pragma once
// The process-wide graphics record: OpenGL vendor/renderer/version and core version, a vendor
// class, and the driver facts of the card in use and of a second card from the DirectX
// diagnostic report. Persisted in the registry and refreshed at most once every 7 days.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace env {

struct DxdiagCard {
  std::string name;
  std::string manufacturer;
  std::string driver_version;
  std::string driver_date;
};

// The "Display Devices" section of a dxdiag /t report.
std::vector<DxdiagCard> ParseDxdiagReport(std::wstring_view report);

// "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN".
std::string ClassifyGraphicsVendor(std::string_view vendor, std::string_view renderer);

struct DisplayDevice {
  int vendor_code = 0;  // 0 unrecognised, 1 Intel, 2 AMD, 3 NVIDIA, 4 Qualcomm
  std::wstring description;
  std::wstring driver_date;
  std::wstring driver_version;
  std::wstring device_id;  // four hexadecimal digits
};
std::vector<DisplayDevice> EnumerateDisplayDevices();
// Vendor code and device id of a hardware identifier ("PCI\VEN_10DE&DEV_2484&...").
int DisplayVendorCode(std::wstring_view hardware_id);
std::wstring DisplayDeviceId(std::wstring_view hardware_id);

// Copy of the record's values.
struct GraphicInfo {
  bool fetched = false;
  int opengl_major = 0;
  int opengl_minor = 0;
  std::string opengl_vendor;
  std::string opengl_renderer;
  std::string opengl_version;
  std::string vendor_class;
  std::string driver_version;
  std::string driver_date;
  std::string second_vendor;
  std::string second_renderer;
  std::string second_driver_version;
  std::string second_driver_date;
  int card_count = 0;
};

class GraphicInfoDetector {
 public:
  // Sets the defaults and loads the persisted values. One per process through
  // GetGraphicInfoDetector; tests may make their own.
  GraphicInfoDetector();
  ~GraphicInfoDetector();
  GraphicInfoDetector(const GraphicInfoDetector&) = delete;
  GraphicInfoDetector& operator=(const GraphicInfoDetector&) = delete;

  // Probes when the last refresh is older than 7 days, marks the record fetched, wakes waiters.
  void FetchOpenglInfo();
  // FetchOpenglInfo, then waits until the record is fetched.
  void WaitGraphicsFetched();
  // A hidden OpenGL context: vendor, renderer, version, highest core version.
  void ProbeOpenGl();
  // Runs the DirectX diagnostic tool ("dxdiag /t <temp>\<program>_dxdiag.log"); empty on failure.
  std::vector<DxdiagCard> RunDxdiag();
  // Waits up to 60 s (returns early when the record is destroyed), then runs dxdiag.
  void DelayGetSecondGraphicCardInfo();
  // Fills the driver and second-card fields from a report, once per record.
  void MatchDxdiagCards(const std::vector<DxdiagCard>& cards);
  // Applies a diagnostic result now, or keeps it for the next probe when no vendor is known.
  void ApplyDxdiagResult(std::vector<DxdiagCard> cards);

  GraphicInfo Snapshot() const;
  // How many OpenGL probes this record ran.
  int ProbeCountForTesting() const { return probes_.load(); }

 private:
  void Load();
  void StartDxdiagOnce(bool delayed);

  mutable std::mutex mutex_;  // values and the fetched flag
  std::condition_variable fetched_cv_;
  GraphicInfo info_;
  std::mutex pending_mutex_;
  std::vector<std::vector<DxdiagCard>> pending_;
  std::mutex probe_mutex_;
  // One refresh decision at a time: a fetch that comes while another thread probes waits for it
  // and then finds the fresh stamp instead of probing a second time.
  std::mutex fetch_mutex_;
  std::atomic<int> probes_{0};
  std::once_flag match_once_;
  std::once_flag dxdiag_once_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread dxdiag_thread_;  // joined by the destructor
};

GraphicInfoDetector& GetGraphicInfoDetector();
// Starts FetchOpenglInfo of the process-wide record on a probe thread, once per process, so that
// the first caller that needs the record finds it fetched or in flight.
void StartGraphicsFetchOnce();
// Tests: the next GetGraphicInfoDetector makes and loads a new record.
void ResetGraphicInfoDetectorForTesting();

// "opengl_demo_enable": the stored checker result, starting the checker once when there is none
// (-10240 until it has answered).
int64_t GetOpenGlDemoResult();

// Registry places.
std::wstring GraphicInfoKey(std::wstring_view program);  // GetEnvKey\GraphicInfo\<program>

}  // namespace env
