/*
 * Answers questions about the machine in Windows terms from Linux sources: the cpuid instruction,
 * /proc, /sys, uname and the MSR device. Many getters also load system.json from the current
 * prefix, and a value found there replaces what the host reports; the processor count, network
 * adapters, disks and file times come from the host alone. The description is read again on each
 * such call and nothing is cached, so two calls can differ when the file changes in between. A
 * value of the wrong type is generally treated as absent. QueryVtDriverAnswer builds on Cpuid, so
 * a described vendor also decides which MSR it reads.
 */
#include "src/platform/system_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/scoped_fd.h"
#include "src/platform/system_info_internal.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace system_info_internal {

json LoadSystemJson() {
  std::optional<std::string> text = ReadFileToString(PrefixDir() / "system.json");
  if (!text)
    return json::object();
  // With exceptions off, malformed text parses to a discarded value, which is not an object. One
  // type test therefore covers bad syntax as well as a top-level array or number, and callers can
  // use find without checking first.
  json j = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : json::object();
}

// /sys and /proc texts: padded with blanks, some with NUL bytes.
constexpr std::string_view kSysBlanks{" \t\n\r\0", 5};

std::optional<std::string> ReadFirstLine(const fs::path& path) {
  std::optional<std::string> text = ReadFileToString(path, 1 << 20);
  if (!text)
    return std::nullopt;
  // Without a newline find returns npos and substr keeps the whole text. The blank set is declared
  // with an explicit length because a view made from the bare literal would end at its NUL and not
  // strip that byte.
  return std::string(TrimString(std::string_view(*text).substr(0, text->find('\n')), kSysBlanks));
}

}  // namespace system_info_internal

using system_info_internal::LoadSystemJson;
using system_info_internal::ReadFirstLine;

namespace {

// Reads a boolean or number member; nullopt when absent or of another type.
std::optional<bool> JsonBool(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean())
    return std::nullopt;
  return it->get<bool>();
}

// Accepts integers from 0 up to the int64_t maximum. A larger unsigned value turns negative in the
// int64_t conversion and is rejected with the real negatives; a float such as 16.0 is rejected
// too.
std::optional<uint64_t> JsonUint(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
    return std::nullopt;
  return it->get<uint64_t>();
}

// A nullopt keeps the bit as the host reported it, so a description overrides only the features it
// names. The unsigned 1u matters for bit 31, which a signed int could not hold.
void SetBit(uint32_t* reg, int bit, std::optional<bool> value) {
  if (!value)
    return;
  if (*value) {
    *reg |= (1u << bit);
  } else {
    *reg &= ~(1u << bit);
  }
}

// The instruction is issued only in x86 builds. In other builds the arguments are unused and the
// leaves get their content from PatchCpuid.
CpuidRegs HostCpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r;
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

// Overwrites in r only what the "cpu" object describes for this leaf; other leaves and bits pass
// through from the host. Cpuid calls it after HostCpuid, since the bit edits need the host's
// registers as their base.
void PatchCpuid(const json& cpu, uint32_t leaf, CpuidRegs* r) {
  if (leaf == 0) {
    if (auto max = JsonUint(cpu, "max_leaf"))
      r->eax = static_cast<uint32_t>(*max);
    auto v = cpu.find("vendor");
    if (v != cpu.end() && v->is_string()) {
      char id[12] = {};
      std::string s = v->get<std::string>();
      // The 12 bytes are zero-filled first, so a shorter vendor is padded with zeros and a longer
      // one is cut. CPUID returns the text in the order EBX, EDX, ECX: "AuthenticAMD" becomes
      // "Auth", "enti", "cAMD".
      std::memcpy(id, s.data(), std::min<size_t>(s.size(), 12));
      std::memcpy(&r->ebx, id, 4);
      std::memcpy(&r->edx, id + 4, 4);
      std::memcpy(&r->ecx, id + 8, 4);
    }
  } else if (leaf == 1) {
    SetBit(&r->ecx, 5, JsonBool(cpu, "vmx"));
    SetBit(&r->ecx, 22, JsonBool(cpu, "movbe"));
    SetBit(&r->ecx, 25, JsonBool(cpu, "aes"));
    SetBit(&r->ecx, 28, JsonBool(cpu, "avx"));
    SetBit(&r->ecx, 31, JsonBool(cpu, "hypervisor"));
  } else if (leaf == 7) {
    SetBit(&r->ebx, 5, JsonBool(cpu, "avx2"));
  } else if (leaf == 0x80000001) {
    SetBit(&r->ecx, 2, JsonBool(cpu, "svm"));
  } else if (leaf >= 0x80000002 && leaf <= 0x80000004) {
    auto b = cpu.find("brand");
    if (b == cpu.end() || !b->is_string())
      return;
    char brand[48] = {};
    std::string s = b->get<std::string>();
    std::memcpy(brand, s.data(), std::min<size_t>(s.size(), 48));
    // The 48-byte brand is spread over three leaves of 16 bytes each. Leaf 0x80000003 gives an
    // offset of 16 * 1 and so returns bytes 16 to 31, this time in plain EAX, EBX, ECX, EDX order.
    const char* part = brand + 16 * (leaf - 0x80000002);
    std::memcpy(&r->eax, part, 4);
    std::memcpy(&r->ebx, part + 4, 4);
    std::memcpy(&r->ecx, part + 8, 4);
    std::memcpy(&r->edx, part + 12, 4);
  } else if (leaf == 0x80000000 && cpu.contains("brand")) {
    // Callers look at the highest extended leaf before asking for the brand. It is raised to cover
    // the three brand leaves and never lowered, so a host that supports more keeps its own
    // maximum.
    r->eax = std::max<uint32_t>(r->eax, 0x80000004);
  }
}

// Words of the "flags" and "vmx flags" lines of the first processor in /proc/cpuinfo.
std::vector<std::string> CpuFlags() {
  std::istringstream in(ReadFileToString("/proc/cpuinfo").value_or(""));
  std::vector<std::string> flags;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty())
      break;  // end of the first processor
    // rfind with position 0 is a starts-with test. "vmx flags" needs its own test because the line
    // does not begin with "flags"; second-level paging ("ept") is listed there on kernels that
    // print that line.
    if (line.rfind("flags", 0) != 0 && line.rfind("vmx flags", 0) != 0)
      continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::istringstream words(line.substr(colon + 1));
    std::string w;
    while (words >> w)
      flags.push_back(w);
  }
  return flags;
}

// Compares whole words, so "svm" does not match "svm_lock". Two names are taken because Intel and
// AMD call the same ability differently.
bool HasFlag(const std::vector<std::string>& flags, std::string_view a, std::string_view b) {
  return std::any_of(flags.begin(), flags.end(),
                     [&](const std::string& f) { return f == a || f == b; });
}

// Maps a uname or description name to the Windows PROCESSOR_ARCHITECTURE number. The name is taken
// by value because it is lowercased in place: "ARM64" becomes "arm64" and gives 12, "armv7l"
// matches by its prefix and gives 5, and an unknown name gives 0xFFFF.
uint16_t ArchitectureFromName(std::string name) {
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "x64" || name == "x86_64" || name == "amd64")
    return 9;
  if (name == "x86" || name == "i386" || name == "i486" || name == "i586" || name == "i686")
    return 0;
  if (name == "arm64" || name == "aarch64")
    return 12;
  if (name == "arm" || name.rfind("armv", 0) == 0)
    return 5;
  if (name == "ia64")
    return 6;
  return 0xFFFF;
}

// SMBIOS type 17 (memory device) sizes in KiB.
std::optional<uint64_t> SmbiosInstalledKb() {
  std::optional<std::string> table = ReadFileToString("/sys/firmware/dmi/tables/DMI");
  if (!table)
    return std::nullopt;
  const std::string& t = *table;
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(t[i]); };
  // Little-endian word. The result is widened to 32 bits so that the shift by 16 for the extended
  // size below cannot overflow a signed int.
  auto u16 = [&](size_t i) { return static_cast<uint32_t>(u8(i) | (u8(i + 1) << 8)); };
  uint64_t kb = 0;
  size_t pos = 0;
  while (pos + 4 <= t.size()) {
    const uint8_t type = u8(pos);
    const uint8_t len = u8(pos + 1);
    // The length byte covers the four-byte header, so a smaller value is corrupt. This check also
    // keeps the field reads below inside the table, as each is guarded by a minimum len.
    if (len < 4 || pos + len > t.size())
      break;
    if (type == 17 && len >= 0x0E) {
      uint32_t size = u16(pos + 0x0C);
      // 0x7FFF says the size does not fit in the word; the 32-bit field at 0x1C then holds it in
      // MiB. That field ends at 0x1F, hence the length test of 0x20.
      if (size == 0x7FFF && len >= 0x20) {
        kb += static_cast<uint64_t>(u16(pos + 0x1C) | (u16(pos + 0x1E) << 16)) * 1024;
      } else if (size != 0 && size != 0xFFFF) {
        // Bit 15 selects the unit: clear means MiB, set means KiB. 0x2000 is 8192 MiB and adds
        // 8388608 KiB, while 0x8400 adds 1024 KiB. The values 0 (empty slot) and 0xFFFF (unknown)
        // add nothing.
        kb += (size & 0x8000) ? (size & 0x7FFF) : static_cast<uint64_t>(size) * 1024;
      }
    }
    if (type == 127)
      break;
    size_t s = pos + len;  // strings end with a double zero
    // A structure without strings still has the two zeros right after its formatted part, so the
    // scan stops at once. If no terminator is found, s ends near the table's end and pos moves
    // beyond it, which finishes the outer loop.
    while (s + 1 < t.size() && !(t[s] == 0 && t[s + 1] == 0))
      ++s;
    pos = s + 2;
  }
  if (kb == 0)
    return std::nullopt;
  return kb;
}

// "zh_CN.UTF-8@euro" -> {"zh", "CN"}.
std::pair<std::string, std::string> SplitLocale(const json& sys) {
  std::string name;
  // A string in the description wins outright. Otherwise the first variable that is set and not
  // empty is used, in the usual POSIX order of precedence, and later ones are not consulted.
  if (auto it = sys.find("locale"); it != sys.end() && it->is_string()) {
    name = it->get<std::string>();
  } else {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) {
        name = v;
        break;
      }
    }
  }
  // Codeset and modifier go first, so "C.UTF-8" is reduced to "C" and is recognised below as
  // having neither language nor country.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX")
    return {};
  size_t sep = name.find_first_of("_-");
  // With no separator sep is npos and the whole name is the language: "de" gives {"de", ""}.
  // "en_gb" gives {"en", "GB"} after the case changes.
  std::string lang = name.substr(0, sep);
  std::string country = sep == std::string::npos ? "" : name.substr(sep + 1);
  for (char& c : lang)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : country)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {lang, country};
}

std::string ReadSysText(const fs::path& p) {
  return ReadFirstLine(p).value_or("");
}

}  // namespace

CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r = HostCpuid(leaf, subleaf);
  json sys = LoadSystemJson();
  if (auto cpu = sys.find("cpu"); cpu != sys.end() && cpu->is_object())
    PatchCpuid(*cpu, leaf, &r);
  return r;
}

bool IsProcessorFeaturePresent(int feature) {
  json sys = LoadSystemJson();
  if (auto pf = sys.find("processor_features"); pf != sys.end() && pf->is_object()) {
    // The member name is the feature number in decimal, so feature 21 is looked up as "21". A
    // described answer is accepted for any number; without one, only the two virtualisation
    // features are worked out from the host.
    if (auto v = JsonBool(*pf, std::to_string(feature).c_str()))
      return *v;
  }
  if (feature != kPfSecondLevelAddressTranslation && feature != kPfVirtFirmwareEnabled)
    return false;
  std::vector<std::string> flags = CpuFlags();
  // The kernel lists vmx on Intel and svm on AMD; the nested paging flags are ept and npt
  // respectively.
  if (feature == kPfVirtFirmwareEnabled)
    return HasFlag(flags, "vmx", "svm");
  return HasFlag(flags, "ept", "npt");
}

uint16_t GetNativeProcessorArchitecture() {
  json sys = LoadSystemJson();
  // A name goes through the mapping above, an integer is returned as it is, and a member of
  // another type falls through to uname.
  if (auto it = sys.find("architecture"); it != sys.end()) {
    if (it->is_string())
      return ArchitectureFromName(it->get<std::string>());
    if (it->is_number_integer())
      return static_cast<uint16_t>(it->get<int>());
  }
  utsname u{};
  if (uname(&u) != 0)
    return 0xFFFF;
  return ArchitectureFromName(u.machine);
}

uint32_t GetActiveProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 0 rather than a huge unsigned count.
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

std::optional<uint64_t> GetPhysicallyInstalledMemoryKb() {
  json sys = LoadSystemJson();
  if (auto kb = JsonUint(sys, "installed_memory_kb")) {
    // A described 0 states that the amount is unknown. It ends the search here, so the host's
    // SMBIOS table is not asked.
    if (*kb == 0)
      return std::nullopt;
    return kb;
  }
  return SmbiosInstalledKb();
}

std::optional<MemoryStatus> GetMemoryStatus() {
  MemoryStatus status;
  bool have = false;
  std::istringstream in(ReadFileToString("/proc/meminfo").value_or(""));
  std::string key;
  uint64_t value = 0;
  std::string unit;
  // A line such as "MemTotal: 16318480 kB" gives key and value; getline then eats the unit so that
  // the next key starts on a fresh line. The loop ends at the first line that does not have this
  // form.
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemTotal:")
      status.total_phys = value * 1024, have = true;
    if (key == "MemAvailable:")
      status.avail_phys = value * 1024;
  }
  if (!have) {
    // Used when MemTotal was not found. sysinfo counts in blocks of mem_unit bytes, so both
    // numbers need the multiplication, widened first to avoid overflow where long has 32 bits.
    struct sysinfo si {};
    if (sysinfo(&si) != 0)
      return std::nullopt;
    status.total_phys = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    status.avail_phys = static_cast<uint64_t>(si.freeram) * si.mem_unit;
  }
  json sys = LoadSystemJson();
  // Applied last so that each described number replaces the measured one on its own; the other
  // keeps the host's value.
  if (auto t = JsonUint(sys, "total_memory_bytes"))
    status.total_phys = *t;
  if (auto a = JsonUint(sys, "available_memory_bytes"))
    status.avail_phys = *a;
  return status;
}

std::optional<WindowsVersion> GetWindowsVersion() {
  std::string text = "10.0.19045";
  json sys = LoadSystemJson();
  if (auto it = sys.find("windows_version"); it != sys.end() && it->is_string()) {
    text = it->get<std::string>();
  }
  WindowsVersion v;
  char dot1 = 0, dot2 = 0;
  std::istringstream in(text);
  // Each number stops at the dot, which the following char takes up. "10.0" fails for want of a
  // build, while text after the build number is ignored.
  if (!(in >> v.major >> dot1 >> v.minor >> dot2 >> v.build) || dot1 != '.' || dot2 != '.') {
    return std::nullopt;
  }
  return v;
}

std::optional<std::wstring> GetLocaleLanguage() {
  std::string lang = SplitLocale(LoadSystemJson()).first;
  if (lang.empty())
    return std::nullopt;
  return Utf8ToWide(lang);
}

std::optional<std::wstring> GetLocaleCountry() {
  std::string country = SplitLocale(LoadSystemJson()).second;
  if (country.empty())
    return std::nullopt;
  return Utf8ToWide(country);
}

PowerStatus GetSystemPowerStatus() {
  json sys = LoadSystemJson();
  // A "power" object replaces the host's supplies entirely: without a "battery" member the answer
  // is no battery, even on a laptop.
  if (auto p = sys.find("power"); p != sys.end() && p->is_object()) {
    PowerStatus s;
    if (auto ac = JsonUint(*p, "ac_line_status"))
      s.ac_line_status = static_cast<uint8_t>(*ac);
    s.has_battery = JsonBool(*p, "battery").value_or(false);
    return s;
  }
  PowerStatus s;
  std::optional<bool> mains;
  std::optional<bool> discharging;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/power_supply", ec)) {
    std::string type = ReadSysText(e.path() / "type");
    if (type == "Mains") {
      // One supply that is online is enough, whatever order the directory lists them in. The
      // optional stays empty when there is no mains supply at all.
      mains = mains.value_or(false) || ReadSysText(e.path() / "online") == "1";
    } else if (type == "Battery" && ReadSysText(e.path() / "scope") != "Device") {
      // Scope "Device" marks the battery of a peripheral such as a wireless mouse, which does not
      // power the machine and was excluded by the test above.
      s.has_battery = true;
      discharging = ReadSysText(e.path() / "status") == "Discharging";
    }
  }
  // A mains entry is the direct evidence. Without one the line state is inferred from the battery:
  // discharging means 0, another status means 1. With neither, the default of PowerStatus stays.
  if (mains) {
    s.ac_line_status = *mains ? 1 : 0;
  } else if (discharging) {
    s.ac_line_status = *discharging ? 0 : 1;
  }
  return s;
}

DmiInfo GetDmiInfo() {
  const fs::path dir = "/sys/class/dmi/id";
  DmiInfo d{ReadSysText(dir / "board_vendor"), ReadSysText(dir / "board_name"),
            ReadSysText(dir / "sys_vendor"), ReadSysText(dir / "product_name")};
  json sys = LoadSystemJson();
  if (auto it = sys.find("dmi"); it != sys.end() && it->is_object()) {
    // Replaces a field only when the description has a string for it, so the values read from /sys
    // remain for the others.
    auto take = [&](const char* key, std::string* field) {
      if (auto v = it->find(key); v != it->end() && v->is_string())
        *field = v->get<std::string>();
    };
    take("board_vendor", &d.board_vendor);
    take("board_name", &d.board_name);
    take("sys_vendor", &d.sys_vendor);
    take("product_name", &d.product_name);
  }
  return d;
}

std::vector<NetworkAdapter> GetNetworkAdapters() {
  std::vector<std::pair<int, NetworkAdapter>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/net", ec)) {
    NetworkAdapter a;
    a.name = e.path().filename().string();
    std::string mac = ReadSysText(e.path() / "address");
    // Two hex digits and a separator make a step of 3. "00:1a:2b:3c:4d:5e" has 17 characters, so i
    // runs 0, 3, ... 15 and gives six bytes; an empty text gives none.
    for (size_t i = 0; i + 1 < mac.size(); i += 3) {
      a.address.push_back(
          static_cast<uint8_t>(std::strtoul(mac.substr(i, 2).c_str(), nullptr, 16)));
    }
    const std::string arp = ReadSysText(e.path() / "type");
    // The kernel's ARPHRD number is turned into the Windows interface type: 772 (loopback) to 24,
    // 1 (Ethernet) to 6. Wireless is tested before Ethernet because those interfaces report 1 as
    // well and would be taken for cable.
    if (arp == "772") {
      a.if_type = 24;
    } else if (fs::exists(e.path() / "wireless", ec) || fs::exists(e.path() / "phy80211", ec)) {
      a.if_type = 71;
    } else if (arp == "1") {
      a.if_type = 6;
    }
    fs::path device = e.path() / "device";
    a.physical = fs::exists(device, ec);
    if (a.physical) {
      // "device" is a symbolic link; resolving it gives the place in the device tree, where a PCI
      // ancestor shows up as a "/pci..." component.
      fs::path real = fs::canonical(device, ec);
      a.pci = !ec && real.string().find("/pci") != std::string::npos;
    }
    int index = std::atoi(ReadSysText(e.path() / "ifindex").c_str());
    found.emplace_back(index, std::move(a));
  }
  // Directory order is unspecified, so the interface index gives a stable result. Only the index
  // is compared.
  std::sort(found.begin(), found.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<NetworkAdapter> out;
  for (auto& f : found)
    out.push_back(std::move(f.second));
  return out;
}

namespace {

// SCSI unit serial number page (0x80): 4-byte header, then the text.
std::string VpdSerial(const fs::path& file) {
  // Read whole, not with ReadFirstLine: the header is binary, and a serial of ten characters has
  // the length byte 0x0A, which would be taken for a newline.
  const std::string data = ReadFileToString(file).value_or("");
  if (data.size() <= 4)
    return "";
  return std::string(
      TrimString(std::string_view(data).substr(4), system_info_internal::kSysBlanks));
}

// Tries the places where the drivers publish their facts, NVMe names first and the SCSI ones as
// fallback. A later source is read only while the field is still empty.
DiskIdentity ReadDisk(const fs::path& block) {
  DiskIdentity d;
  d.device = block.filename().string();
  const fs::path dev = block / "device";
  d.serial = ReadSysText(dev / "serial");
  if (d.serial.empty())
    d.serial = ReadSysText(block / "serial");  // virtio
  if (d.serial.empty())
    d.serial = VpdSerial(dev / "vpd_pg80");
  d.model = ReadSysText(dev / "model");
  d.firmware = ReadSysText(dev / "firmware_rev");
  if (d.firmware.empty())
    d.firmware = ReadSysText(dev / "rev");
  return d;
}

}  // namespace

std::vector<DiskIdentity> GetDiskIdentities() {
  std::vector<DiskIdentity> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 ||
        name.rfind("dm-", 0) == 0 || name.rfind("md", 0) == 0) {
      continue;
    }
    DiskIdentity d = ReadDisk(e.path());
    // An entry with neither serial nor model identifies nothing and is dropped.
    if (!d.serial.empty() || !d.model.empty())
      out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.device < b.device; });
  return out;
}

bool IsWmiAvailable() {
  return JsonBool(LoadSystemJson(), "wmi").value_or(true);
}

std::vector<std::string> GetAntivirusProductNames() {
  std::vector<std::string> names;
  json sys = LoadSystemJson();
  if (auto it = sys.find("antivirus"); it != sys.end() && it->is_array()) {
    for (const json& n : *it) {
      if (n.is_string())
        names.push_back(n.get<std::string>());
    }
  }
  return names;
}

std::optional<uint32_t> QueryVtDriverAnswer(std::wstring_view /*driver_path*/) {
  json sys = LoadSystemJson();
  // A described answer comes before the device is opened, so it needs neither root rights nor the
  // msr module. The driver path plays no part here.
  if (auto a = JsonUint(sys, "vt_driver_answer"))
    return static_cast<uint32_t>(*a);
  ScopedFd fd(open("/dev/cpu/0/msr", O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::nullopt;
  // The vendor selects the register to read. It is put together from EBX, EDX, ECX, with a
  // thirteenth byte as the terminator for strcmp.
  CpuidRegs id = Cpuid(0);
  char vendor[13] = {};
  std::memcpy(vendor, &id.ebx, 4);
  std::memcpy(vendor + 4, &id.edx, 4);
  std::memcpy(vendor + 8, &id.ecx, 4);
  uint64_t msr = 0;
  uint32_t answer = 0;
  // The MSR device takes the register number as the file offset and returns eight bytes. On Intel
  // a value of 1 (locked, bit 2 clear) gives 0x1000, while 5 or 0 gives 0x2000. A failed read or
  // another vendor leaves the answer 0, which differs from nullopt for a device that could not be
  // opened.
  if (std::strcmp(vendor, "GenuineIntel") == 0) {
    // IA32_FEATURE_CONTROL: locked with "VMX outside SMX" clear means the firmware switched it off.
    if (pread(fd.get(), &msr, sizeof msr, 0x3A) == sizeof msr) {
      answer = ((msr & 1) && !(msr & 4)) ? 0x1000 : 0x2000;
    }
  } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
    // VM_CR.SVMDIS.
    if (pread(fd.get(), &msr, sizeof msr, 0xC0010114) == sizeof msr)
      answer = (msr & 0x10) ? 0x1000 : 0x2000;
  }
  return answer;
}

std::optional<int64_t> GetFileCreationTime(std::wstring_view windows_path) {
  std::optional<fs::path> host = ToHostPath(windows_path);
  if (!host)
    return std::nullopt;
  struct statx sx {};
  if (statx(AT_FDCWD, host->c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_CTIME, &sx) != 0) {
    return std::nullopt;
  }
  // The mask tells whether the file system really supplied a birth time; the request alone does
  // not guarantee it.
  if (sx.stx_mask & STATX_BTIME)
    return sx.stx_btime.tv_sec;
  // Without a birth time the earlier of the two is the closest bound: a copy may keep an old
  // mtime, and a later chmod moves ctime forward.
  return std::min(sx.stx_ctime.tv_sec, sx.stx_mtime.tv_sec);
}

}  // namespace platform
