// System facts on the real Win32 API: the machine is the machine, there is no system.json. A
// source that the running system lacks (Wine has no firmware answer for some of them) gives the
// neutral value the header names.
#include <windows.h>
#include <winsock2.h>
// Must follow windows.h.
#include <cpuid.h>
#include <iphlpapi.h>
#include <setupapi.h>
#include <wbemcli.h>
#include <winioctl.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform/com_win.h"
#include "src/platform/registry.h"
#include "src/platform/smbios.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace platform {

namespace {

// unique_ptr skips the deleter only for null, so INVALID_HANDLE_VALUE has to be filtered here:
// Win32 uses either value for "no handle", depending on the call.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Turns CreateFileW's INVALID_HANDLE_VALUE into null so that callers can test the result with a
// plain "!". OPEN_EXISTING is required for device paths.
UniqueHandle OpenDevice(const wchar_t* path, DWORD access) {
  HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// Owns a BSTR for the length of a call. SysAllocString makes the length-prefixed copy that COM
// automation expects, and SysFreeString accepts the null left by a failed allocation.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : b_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// A WMI namespace connected with the proxy blanket the queries need (NT authentication, call
// level, impersonate).
bool ConnectWmi(const wchar_t* name_space, ComPtr<IWbemServices>* services) {
  ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              locator.put_void()))) {
    return false;
  }
  Bstr ns(name_space);
  if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    services->put()))) {
    return false;
  }
  // Set on the services proxy after connecting and before the first query. Without the
  // impersonation level the WMI provider may refuse to act for the caller. On failure the caller's
  // ComPtr still holds the connection and releases it.
  return SUCCEEDED(CoSetProxyBlanket(services->get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                     RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                     EOAC_NONE));
}

// Semisynchronous: the call returns before the rows are ready, so a bad query may first show up as
// a failure of Next. Forward-only rows can be read once and cannot be rewound.
bool ExecQuery(IWbemServices* services,
               std::wstring_view query,
               ComPtr<IEnumWbemClassObject>* rows) {
  Bstr language(L"WQL");
  // The view need not end in a zero, so it is copied to a wstring first. That temporary lives long
  // enough for Bstr to take its own copy.
  Bstr text(std::wstring(query).c_str());
  return SUCCEEDED(services->ExecQuery(language.get(), text.get(),
                                       WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                       nullptr, rows->put()));
}

std::string TrimmedAscii(const char* data, size_t size) {
  // strnlen keeps the scan inside the buffer when the device supplied no terminator.
  std::string s(data, strnlen(data, size));
  return std::string(TrimString(s));
}

// A REG_SZ value of HKEY_LOCAL_MACHINE without its terminating zeros; nullopt when absent.
std::optional<std::wstring> ReadMachineText(const std::wstring& key, const wchar_t* name) {
  RegValue v;
  // Only REG_SZ is accepted; another type, REG_EXPAND_SZ included, counts as absent.
  if (RegQueryValue(Hive::kLocalMachine, key, name, &v) != kRegOk || v.type != kRegSz)
    return std::nullopt;
  std::wstring text = Utf16LeToWide(v.data.data(), v.data.size());
  // Registry strings may be stored with no terminator, one or several, so zeros are removed until
  // none is left.
  while (!text.empty() && text.back() == L'\0')
    text.pop_back();
  return text;
}

// ---- OpenGL ----

constexpr int kWglContextMajorVersion = 0x2091;
// These values come from the WGL_ARB_create_context and WGL_ARB_create_context_profile extensions,
// which the plain GL header does not define.
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

}  // namespace

// ---- processor ----

CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) {
  // __cpuidex fills the array in the order EAX, EBX, ECX, EDX, and the braces below pass it on by
  // position.
  int r[4] = {};
  __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
  return {static_cast<uint32_t>(r[0]), static_cast<uint32_t>(r[1]), static_cast<uint32_t>(r[2]),
          static_cast<uint32_t>(r[3])};
}

bool IsProcessorFeaturePresent(int feature) {
  if (feature != kPfSecondLevelAddressTranslation && feature != kPfVirtFirmwareEnabled)
    return false;
  // The leading "::" picks the Win32 function; without it the call would find this function again
  // and recurse. Other feature numbers were already answered with false.
  return ::IsProcessorFeaturePresent(static_cast<DWORD>(feature)) != FALSE;
}

uint16_t GetNativeProcessorArchitecture() {
  SYSTEM_INFO info{};
  using NativeFn = void(WINAPI*)(LPSYSTEM_INFO);
  // In a 32-bit process on 64-bit Windows, GetSystemInfo reports the emulated x86 processor while
  // GetNativeSystemInfo reports the real one. It is looked up at run time, with the plain call as
  // the fallback.
  auto native = reinterpret_cast<NativeFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")));
  if (native)
    native(&info);
  else
    GetSystemInfo(&info);
  return info.wProcessorArchitecture;
}

uint32_t GetActiveProcessorCount() {
  // Counts across all processor groups, as one group holds at most 64 logical processors. The "::"
  // again avoids calling itself.
  return ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

// ---- memory ----

std::optional<uint64_t> GetPhysicallyInstalledMemoryKb() {
  ULONGLONG kb = 0;
  // The amount comes from the firmware tables and the call fails when they are malformed. A zero
  // is treated as the same lack of an answer.
  if (!GetPhysicallyInstalledSystemMemory(&kb) || kb == 0)
    return std::nullopt;
  return kb;
}

std::optional<MemoryStatus> GetMemoryStatus() {
  MEMORYSTATUSEX status{};
  // The size must be set before the call, which fails otherwise.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status))
    return std::nullopt;
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

// ---- operating system ----

std::optional<WindowsVersion> GetWindowsVersion() {
  // ntdll's own numbers are used because GetVersionEx answers according to the program's manifest
  // and may report an older Windows. ntdll is already loaded in a Win32 process, so
  // GetModuleHandleW is enough and there is no reference to give back.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll)
    return std::nullopt;
  using VersionFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto fn = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  if (!fn)
    return std::nullopt;
  DWORD major = 0, minor = 0, build = 0;
  // A free build 19045 comes back as 0xF0004A65; masked with 0xFFFF it is 0x4A65, which is 19045.
  fn(&major, &minor, &build);
  // The high bits of the build carry the checked/free flag, not the number.
  return WindowsVersion{major, minor, build & 0xFFFF};
}

namespace {
std::optional<std::wstring> LocaleText(LCTYPE type) {
  wchar_t buf[260];
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 260);
  // The count includes the terminating zero: "en" gives 3 and becomes two characters. 0 is a
  // failure and 1 an empty text, and both mean no value.
  if (n <= 1)
    return std::nullopt;
  return std::wstring(buf, static_cast<size_t>(n - 1));
}
}  // namespace

std::optional<std::wstring> GetLocaleLanguage() {
  return LocaleText(LOCALE_SISO639LANGNAME);
}

std::optional<std::wstring> GetLocaleCountry() {
  return LocaleText(LOCALE_SISO3166CTRYNAME);
}

// ---- screen ----

std::optional<ScreenInfo> GetScreenInfo() {
  // A null window gives the device context of the whole screen. It is a shared resource and goes
  // back through ReleaseDC after the last GetDeviceCaps.
  HDC dc = GetDC(nullptr);
  if (!dc)
    return std::nullopt;
  ScreenInfo s;
  s.width = GetDeviceCaps(dc, HORZRES);
  s.height = GetDeviceCaps(dc, VERTRES);
  s.width_mm = GetDeviceCaps(dc, HORZSIZE);
  s.height_mm = GetDeviceCaps(dc, VERTSIZE);
  s.dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return s;
}

// ---- power ----

PowerStatus GetSystemPowerStatus() {
  PowerStatus out;
  SYSTEM_POWER_STATUS status{};
  // On failure the caller gets PowerStatus with its default values, not an error.
  if (!::GetSystemPowerStatus(&status))
    return out;
  // Passed on unchanged: 0 is battery, 1 is mains and 255 unknown.
  out.ac_line_status = status.ACLineStatus;
  // 128: no system battery; 255: the status is unknown.
  out.has_battery = status.BatteryFlag != 128 && status.BatteryFlag != 255;
  return out;
}

// ---- firmware tables ----

DmiInfo GetDmiInfo() {
  constexpr DWORD kRsmb = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
  // The first call passes no buffer and returns the size needed. The raw data starts with an
  // 8-byte header before the SMBIOS table, so 8 bytes or fewer hold no structure.
  UINT size = GetSystemFirmwareTable(kRsmb, 0, nullptr, 0);
  if (size <= 8)
    return {};
  std::vector<uint8_t> raw(size);
  // A different size on the second call means a failure or a table that does not match the buffer,
  // so nothing is parsed.
  if (GetSystemFirmwareTable(kRsmb, 0, raw.data(), size) != size)
    return {};
  return ParseRawSmbios(raw.data(), raw.size());
}

// ---- network adapters ----

std::vector<NetworkAdapter> GetNetworkAdapters() {
  std::vector<NetworkAdapter> out;
  ULONG size = 16 * 1024;
  std::vector<uint8_t> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  const ULONG flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                      GAA_FLAG_SKIP_DNS_SERVER;
  // On overflow the call writes the needed size into size, and the next round allocates that much.
  // The list can grow between two calls, hence more than one retry; the limit keeps the loop
  // finite.
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR)
    return out;
  // The entries are a linked list inside buf, and their name pointers lead there as well, so buf
  // must outlive the loop and stay unresized.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    NetworkAdapter n;
    n.name = a->AdapterName ? a->AdapterName : "";
    n.address.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    // The IANA interface type, for example 6 for Ethernet, 24 for loopback and 71 for wireless.
    n.if_type = a->IfType;
    // The network class key tells where the adapter sits: a PnP instance id of a device on a
    // bus ("PCI\...", "USB\...") rather than a software one ("ROOT\...", "SWD\...").
    auto instance = ReadMachineText(
        L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
            Utf8ToWide(n.name) + L"\\Connection",
        L"PnPInstanceId");
    // Without an instance id the adapter keeps the default flags. "PCI\..." sets both; "USB\..."
    // sets only physical; "ROOT\..." and "SWD\..." set neither.
    if (instance && !instance->empty()) {
      n.pci = StartsWithIgnoreCase(*instance, L"PCI\\");
      n.physical =
          !StartsWithIgnoreCase(*instance, L"ROOT\\") && !StartsWithIgnoreCase(*instance, L"SWD\\");
    }
    out.push_back(std::move(n));
  }
  return out;
}

// ---- disks ----

std::vector<DiskIdentity> GetDiskIdentities() {
  std::vector<DiskIdentity> out;
  // Drive numbers can have gaps after a disk is removed, so a number that fails to open is skipped
  // and does not end the search.
  for (int n = 0; n < 16; ++n) {
    const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(n);
    // An access of 0 is enough to query device properties and does not need the administrator
    // rights that reading the disk would.
    UniqueHandle disk = OpenDevice(path.c_str(), 0);
    if (!disk)
      continue;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<char> buf(4096);
    DWORD got = 0;
    // The descriptor's fixed part must have arrived in full before its offsets are read. Strings
    // that would lie beyond the 4096 bytes are handled by field.
    if (!DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buf.data(),
                         static_cast<DWORD>(buf.size()), &got, nullptr) ||
        got < sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
      continue;
    }
    const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buf.data());
    // The offsets count from the start of the descriptor. 0 means the device has no such string,
    // and an offset at or past got would point outside the returned data; both give an empty text.
    // The remaining length bounds the search for the terminator.
    auto field = [&](DWORD offset) {
      if (offset == 0 || offset >= got)
        return std::string();
      return TrimmedAscii(buf.data() + offset, got - offset);
    };
    DiskIdentity id;
    id.device = "PhysicalDrive" + std::to_string(n);
    id.serial = field(d->SerialNumberOffset);
    id.model = field(d->ProductIdOffset);
    id.firmware = field(d->ProductRevisionOffset);
    // Without serial and model there is nothing to identify the disk by.
    if (!id.serial.empty() || !id.model.empty())
      out.push_back(std::move(id));
  }
  return out;
}

// ---- display adapters ----

std::vector<DisplayAdapter> EnumerateDisplayAdapters() {
  std::vector<DisplayAdapter> out;
  // The display device class.
  static const GUID kDisplayClass = {
      0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  // DIGCF_PRESENT leaves out cards that were once installed but are no longer there.
  HDEVINFO set = SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE)
    return out;
  // Reads one string property of a device in set. A missing property, or one that does not fit in
  // 2048 characters, gives an empty text.
  auto property = [&](SP_DEVINFO_DATA* data, DWORD which) {
    std::vector<wchar_t> buf(2048);
    if (!SetupDiGetDeviceRegistryPropertyW(
            set, data, which, nullptr, reinterpret_cast<BYTE*>(buf.data()),
            static_cast<DWORD>(buf.size() * sizeof(wchar_t)), nullptr)) {
      return std::wstring();
    }
    // The registry does not guarantee a terminator, so the last character is forced to zero before
    // the buffer is read as a string.
    buf.back() = 0;
    return std::wstring(buf.data());  // a multi-string's first entry
  };
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // Enumeration reports its end by failing, so the index needs no upper limit.
    if (!SetupDiEnumDeviceInfo(set, i, &data))
      break;
    DisplayAdapter a;
    a.hardware_id = property(&data, SPDRP_HARDWAREID);
    a.description = property(&data, SPDRP_DEVICEDESC);
    // This property is a path relative to the Class key, made of the class GUID and a four-digit
    // instance number. The driver's version and date are kept under that key and are left empty
    // when a value is missing.
    const std::wstring driver = property(&data, SPDRP_DRIVER);
    if (!driver.empty()) {
      const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + driver;
      a.driver_version = ReadMachineText(key, L"DriverVersion").value_or(L"");
      a.driver_date = ReadMachineText(key, L"DriverDate").value_or(L"");
    }
    out.push_back(std::move(a));
  }
  // Only after the loop, because the property lambda uses set for its lookups.
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

// ---- OpenGL ----

std::optional<OpenGlProbe> ProbeOpenGlContext(const std::vector<std::pair<int, int>>& versions) {
  static std::mutex probe_mutex;  // one class registration at a time
  // The window class has a fixed name, so a second thread registering it while the first still
  // uses it would fail and report no OpenGL. The lock is held until the class is unregistered
  // again.
  std::lock_guard<std::mutex> lock(probe_mutex);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = instance;
  cls.lpszClassName = L"DummyWin_OGL_Dec";
  if (!RegisterClassW(&cls))
    return std::nullopt;
  std::optional<OpenGlProbe> result;
  // A context needs a device context with a pixel format, and that needs a window. This one has no
  // WS_VISIBLE style and so does not appear.
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"Dummy", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (window) {
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    pfd.iPixelType = PFD_TYPE_RGBA;
    int format = dc ? ChoosePixelFormat(dc, &pfd) : 0;
    HGLRC legacy = nullptr;
    // The pixel format has to be set before a context can be created. Each step depends on the one
    // before; a failure leaves legacy null and the cleanup below releases only what exists.
    if (format && SetPixelFormat(dc, format, &pfd))
      legacy = wglCreateContext(dc);
    // glGetString and wglGetProcAddress work only while a context is current, so the legacy
    // context stays current until the probing is done.
    if (legacy && wglMakeCurrent(dc, legacy)) {
      OpenGlProbe probe;
      auto text = [](GLenum name) {
        // glGetString returns null on an error, from which a std::string must not be built.
        const auto* s = reinterpret_cast<const char*>(glGetString(name));
        return s ? std::string(s) : std::string();
      };
      probe.vendor = text(GL_VENDOR);
      probe.renderer = text(GL_RENDERER);
      probe.version = text(GL_VERSION);
      auto create = reinterpret_cast<CreateContextAttribsFn>(
          reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
      if (create) {
        // Tried in the caller's order and ended at the first success, so the list should run from
        // the preferred version down. With {4,6}, {4,5}, {3,3} and a driver that stops at 4.5, the
        // result is 4.5.
        for (const auto& [major, minor] : versions) {
          const int attributes[] = {kWglContextMajorVersion,
                                    major,
                                    kWglContextMinorVersion,
                                    minor,
                                    kWglContextProfileMask,
                                    kWglContextCoreProfileBit,
                                    0};
          if (HGLRC core = create(dc, nullptr, attributes)) {
            // The context only had to prove that it can be created. Without a success core_version
            // stays empty and the rest of the probe is still returned.
            wglDeleteContext(core);
            probe.core_version = std::make_pair(major, minor);
            break;
          }
        }
      }
      // The context is released from this thread before it is deleted; device context, window and
      // class follow in that order, since a class cannot be unregistered while a window of it
      // exists.
      wglMakeCurrent(nullptr, nullptr);
      result = std::move(probe);
    }
    if (legacy)
      wglDeleteContext(legacy);
    if (dc)
      ReleaseDC(window, dc);
    DestroyWindow(window);
  }
  UnregisterClassW(cls.lpszClassName, instance);
  return result;
}

// ---- WMI ----

bool IsWmiAvailable() {
  // Declared before the interface pointers: locals are destroyed in reverse order, so these are
  // released before CoUninitialize runs. The other WMI functions keep the same order.
  ComScope com(COINIT_APARTMENTTHREADED);
  if (!com.ok())
    return false;
  ComPtr<IWbemServices> services;
  return ConnectWmi(L"ROOT\\CIMV2", &services);
}

// Gives the named property of the query's first row. No COM, no connection, no row or a property
// that is neither string nor boolean all give an empty-initialised WmiValue, so callers cannot
// tell these cases apart.
WmiValue WmiQueryFirstValue(std::wstring_view query, std::wstring_view property) {
  ComScope com(COINIT_APARTMENTTHREADED);
  if (!com.ok())
    return {};
  ComPtr<IWbemServices> services;
  ComPtr<IEnumWbemClassObject> rows;
  if (!ConnectWmi(L"ROOT\\CIMV2", &services) || !ExecQuery(services.get(), query, &rows))
    return {};
  ComPtr<IWbemClassObject> row;
  ULONG returned = 0;
  // At the end of the rows Next returns WBEM_S_FALSE, which is a success code, so the count must
  // be checked as well.
  if (FAILED(rows->Next(WBEM_INFINITE, 1, row.put(), &returned)) || returned == 0)
    return {};
  VARIANT value;
  VariantInit(&value);
  WmiValue out;
  if (SUCCEEDED(row->Get(std::wstring(property).c_str(), 0, &value, nullptr, nullptr))) {
    // A BSTR carries its own length, and SysStringLen reads it without relying on a terminator. A
    // null BSTR counts as no value.
    if (value.vt == VT_BSTR && value.bstrVal)
      out = std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
    else if (value.vt == VT_BOOL)
      out = value.boolVal == VARIANT_TRUE;
  }
  // Frees the string inside the VARIANT, so it has to come after the copy into out.
  VariantClear(&value);
  return out;
}

// ---- security center ----

std::vector<std::string> GetAntivirusProductNames() {
  std::vector<std::string> names;
  ComScope com(COINIT_MULTITHREADED);
  if (!com.ok())
    return names;
  // Process-wide COM security: a program that already set it keeps its own (RPC_E_TOO_LATE),
  // which serves this query as well.
  HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(security) && security != RPC_E_TOO_LATE)
    return names;
  ComPtr<IWbemServices> services;
  ComPtr<IEnumWbemClassObject> rows;
  // A system without this namespace gives an empty list, the same as one without a registered
  // product.
  if (!ConnectWmi(L"ROOT\\SecurityCenter2", &services) ||
      !ExecQuery(services.get(), L"SELECT * FROM AntiVirusProduct", &rows)) {
    return names;
  }
  for (;;) {
    // A new pointer on each pass releases the previous row and gives put() an empty one to fill.
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    if (FAILED(rows->Next(WBEM_INFINITE, 1, row.put(), &returned)) || returned == 0)
      break;
    VARIANT value;
    VariantInit(&value);
    // Entries whose name is missing, empty or not a string are left out, and the loop goes on with
    // the next product.
    if (SUCCEEDED(row->Get(L"displayName", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
        value.bstrVal && SysStringLen(value.bstrVal) > 0) {
      names.push_back(WideToUtf8(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal))));
    }
    VariantClear(&value);
  }
  return names;
}

// ---- firmware virtualisation answer ----

namespace {

// Used to create the service and to find one left behind, so both places must keep the same name.
constexpr wchar_t kVtService[] = L"GET_VT";

// SeDebugPrivilege on the process token for the life of the object.
class DebugPrivilege {
 public:
  DebugPrivilege() { Set(true); }
  ~DebugPrivilege() { Set(false); }
  DebugPrivilege(const DebugPrivilege&) = delete;
  DebugPrivilege& operator=(const DebugPrivilege&) = delete;

 private:
  static void Set(bool enable) {
    // Opens the token anew on each call, so the object holds no handle. A failure is not reported;
    // the later calls then run with the rights the process has.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
      return;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid)) {
      tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
      AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
    }
    CloseHandle(token);
  }
};

// Results are ignored because the service may already be stopped or marked for deletion.
// DeleteService only marks it: it disappears once it has stopped and the last handle is closed, so
// callers must close theirs afterwards.
void StopAndDelete(SC_HANDLE service) {
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  DeleteService(service);
}

// The driver's answer word once its device is there.
std::optional<uint32_t> AskDevice() {
  HANDLE h = CreateFileW(L"\\\\.\\InfoDriver", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::nullopt;
  UniqueHandle device(h);
  // The request word the driver answers with the firmware state.
  uint32_t request = 1;
  uint32_t answer = 0;
  DWORD got = 0;
  // The reply must be exactly the four bytes of answer. A short one is reported as no answer
  // instead of a zero that looks like a result.
  if (!DeviceIoControl(device.get(), 0x222000, &request, sizeof request, &answer, sizeof answer,
                       &got, nullptr) ||
      got != sizeof answer) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace

// Loads the driver as a temporary kernel service, asks its device one question and removes it
// again. nullopt covers an empty path, missing rights, a driver that does not start and a device
// that does not reply. Services are system-wide, so two processes doing this at once share the one
// service name.
std::optional<uint32_t> QueryVtDriverAnswer(std::wstring_view driver_path) {
  if (driver_path.empty())
    return std::nullopt;
  // Declared first, so it is undone last, on the early returns too.
  DebugPrivilege privilege;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager)
    return std::nullopt;
  // A service left by an earlier run that ended half way.
  if (SC_HANDLE leftover = OpenServiceW(manager, kVtService, SERVICE_ALL_ACCESS)) {
    // Removed before creating the new service, because the old entry may point to another driver
    // path.
    StopAndDelete(leftover);
    CloseServiceHandle(leftover);
  }
  const std::wstring path(driver_path);
  SC_HANDLE service =
      CreateServiceW(manager, kVtService, kVtService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path.c_str(), nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  if (!service) {
    const DWORD error = GetLastError();
    // If the name is still taken, the existing service is opened and used in place of a new one.
    if (error == ERROR_SERVICE_EXISTS || error == ERROR_IO_PENDING)
      service = OpenServiceW(manager, kVtService, SERVICE_ALL_ACCESS);
  }
  std::optional<uint32_t> answer;
  if (service) {
    // A driver that is already running can answer as well, so that error counts as started.
    if (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
      answer = AskDevice();
    }
    // The service exists only for this one question, whatever its outcome.
    StopAndDelete(service);
    CloseServiceHandle(service);
  }
  // Closed after the service handle; the answer was copied out before the driver was stopped.
  CloseServiceHandle(manager);
  return answer;
}

// ---- files ----

std::optional<int64_t> GetFileCreationTime(std::wstring_view windows_path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Reads the times by path without opening a handle to the file. The view is copied because the
  // call needs a zero-terminated string.
  if (!GetFileAttributesExW(std::wstring(windows_path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  ULARGE_INTEGER t;
  t.LowPart = data.ftCreationTime.dwLowDateTime;
  t.HighPart = data.ftCreationTime.dwHighDateTime;
  // 100-ns ticks since 1601-01-01 to seconds since 1970-01-01.
  constexpr uint64_t kEpochDelta = 11644473600ull;
  // 116444736000000000 ticks are 11644473600 seconds and give 0, the start of 1970. The
  // subtraction is done in signed numbers so that earlier dates come out negative instead of
  // wrapping.
  return static_cast<int64_t>(t.QuadPart / 10000000ull) - static_cast<int64_t>(kEpochDelta);
}

// ---- commands ----

std::optional<std::string> RunCommandCapture(std::wstring_view command_line) {
  // TRUE makes both pipe ends inheritable, which the child needs for its output handles; the read
  // end is taken out again below.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0))
    return std::nullopt;
  UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  // Only the write end goes to the child; our read end stays private.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nullptr;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, so it gets a modifiable copy. With no
  // application name given, the program is taken from the first word of the line.
  std::wstring line(command_line);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return std::nullopt;
  }
  UniqueHandle process(pi.hProcess);
  CloseHandle(pi.hThread);
  // The parent's copy of the write end is closed once the child has its own; otherwise this
  // process would itself keep the pipe open.
  writer.reset();
  std::string out;
  char buf[1023];
  auto drain = [&] {
    for (;;) {
      DWORD available = 0;
      // ReadFile would block on an empty pipe while somebody still holds the write end, for
      // instance a grandchild that outlives the command. Peeking first means only bytes already
      // there are read; a broken pipe makes the peek fail and ends the drain as well.
      if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return;
      DWORD n = 0;
      if (!ReadFile(read_end, buf, sizeof buf, &n, nullptr) || n == 0)
        return;
      out.append(buf, n);
    }
  };
  for (;;) {
    // The exit is noted before draining, so whatever the child wrote before it ended is picked up
    // by that last drain. Draining every 50 ms or so also frees a child that is blocked on a full
    // pipe; waiting for the exit first could hang both sides. There is no time limit, so a command
    // that does not end keeps the caller here.
    const bool exited = WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0;
    drain();
    if (exited)
      break;
  }
  return out;
}

}  // namespace platform
