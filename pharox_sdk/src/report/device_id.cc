/*
 * Derives a stable machine identifier from hardware facts and keeps it in an INI-style profile.
 * The collected features become MD5 digests, which are compared with the digests stored in the
 * profile. If enough of them still agree, the stored identifier is returned, so it can outlive a
 * replaced network adapter or disk. Otherwise a new identifier is hashed from the raw feature
 * texts and the profile is rewritten. The process-wide entry runs this once and hands later
 * callers the same string.
 */
#include "pharox_sdk/src/report/device_id.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "pharox_sdk/src/report/device_id_internal.h"
#include "pharox_sdk/src/report/ini_cache.h"
#include "src/common/base/md5.h"
#include "src/platform/paths.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace pharox {

namespace {

namespace fs = std::filesystem;

constexpr std::array<uint8_t, 6> kFallbackAddress = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};
constexpr char kSection[] = "Profile";
// Profile values are read through a 33-character buffer.
constexpr size_t kProfileValueChars = 32;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePpp = 23;
constexpr uint32_t kIfTypeWireless = 71;
constexpr uint32_t kIfTypeLoopback = 24;

constexpr uint32_t kMediaWired = 1;
constexpr uint32_t kMediaWireless = 2;

// Lower is better. When a media subtype is present, it decides together with the PCI flag and the
// interface type is not consulted: an Ethernet adapter with subtype 0 ranks 3.
int AdapterRank(const AdapterCandidate& adapter) {
  if (adapter.media_subtype) {
    const uint32_t media = *adapter.media_subtype;
    if (media == kMediaWired && adapter.pci)
      return 0;
    if (media == kMediaWireless)
      return 1;
    return media == kMediaWired ? 2 : 3;
  }
  if (adapter.if_type == kIfTypeEthernet && adapter.physical && adapter.pci)
    return 0;
  if (adapter.if_type == kIfTypeWireless)
    return 1;
  if (adapter.if_type == kIfTypeEthernet)
    return 2;
  return 3;
}

bool IsZero(const std::array<uint8_t, 6>& address) {
  return std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; });
}

std::string HexLower(const uint8_t* data, size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i)
    text += fmt::format("{:02x}", data[i]);
  return text;
}

std::string Md5Lower(std::string_view text) {
  std::string hex = base::Md5Hex(text);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return hex;
}

bool SameDigest(const std::string& a, const std::string& b) {
  return platform::EqualsIgnoreCaseAscii(a, b);
}

bool IsHex32(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
    text.pop_back();
  return text;
}

std::string ProcessorBrand() {
  // Leaf 0x80000000 returns the highest extended leaf; the brand string needs all three leaves up
  // to 0x80000004.
  if (platform::Cpuid(0x80000000).eax < 0x80000004)
    return std::string();
  std::string brand;
  for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    const platform::CpuidRegs regs = platform::Cpuid(leaf);
    for (uint32_t reg : {regs.eax, regs.ebx, regs.ecx, regs.edx}) {
      // Each register carries four characters, lowest byte first, so three leaves of four
      // registers give 48 bytes.
      for (int i = 0; i < 4; ++i)
        brand += static_cast<char>((reg >> (8 * i)) & 0xFF);
    }
  }
  const size_t nul = brand.find('\0');
  if (nul != std::string::npos)
    brand.resize(nul);
  return brand;
}

// An empty digest means that the feature was not available; Validate counts the non-empty ones.
struct Profile {
  std::string id, network, disk, cpu;
  int format = 0;
};

Profile ReadProfile(const std::wstring& file) {
  Profile p;
  p.id = ReadIniValue(file, kSection, "config1", kProfileValueChars);
  p.network = ReadIniValue(file, kSection, "config2", kProfileValueChars);
  p.disk = ReadIniValue(file, kSection, "config3", kProfileValueChars);
  p.cpu = ReadIniValue(file, kSection, "config4", kProfileValueChars);
  const std::string format = ReadIniValue(file, kSection, "config5", kProfileValueChars);
  // Text without a leading number gives 0, the only format value that can lead to kOldFormat.
  p.format = std::atoi(format.c_str());
  return p;
}

bool WriteProfile(const std::wstring& file, const Profile& p) {
  auto host = platform::ToHostPath(file);
  if (!host)
    return false;
  // config5 is written as 1 whatever p.format holds, so a profile rewritten here is not classified
  // as old format again.
  const std::string content = fmt::format(
      "[Profile]\r\nconfig1={}\r\nconfig2={}\r\nconfig3={}\r\nconfig4={}\r\nconfig5=1\r\n", p.id,
      p.network, p.disk, p.cpu);
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  if (!out) {
    // A file that refuses to be opened for writing may still be deletable, so it is removed and
    // created anew before giving up.
    std::error_code ec;
    fs::remove(*host, ec);
    out.open(*host, std::ios::binary | std::ios::trunc);
    if (!out)
      return false;
  }
  out << content;
  out.flush();
  return static_cast<bool>(out);
}

enum class Verdict { kAccepted, kRejected, kOldFormat };

Verdict Validate(const Profile& stored, const Profile& current, const DeviceFeatures& features) {
  // The processor must agree, plus either the network address or the disk. With three stored
  // digests and three features present, a new network adapter alone keeps the identifier; a new
  // processor does not.
  const bool matched =
      SameDigest(stored.cpu, current.cpu) &&
      (SameDigest(stored.network, current.network) || SameDigest(stored.disk, current.disk));
  // A value that is not 32 hex digits cannot be parsed into an identifier.
  if (!IsHex32(stored.id))
    return Verdict::kRejected;
  const int stored_count = !stored.network.empty() + !stored.disk.empty() + !stored.cpu.empty();
  // The network text is always present, hence the 1. If a disk appears after a profile with only
  // network and processor was stored, 2 >= 3 fails and the profile is rejected despite matching
  // digests.
  const int available = 1 + features.disk_text.has_value() + !features.cpu_brand.empty();
  if (stored.format != 0 || features.cpu_brand.empty() ||
      (!stored.network.empty() && !stored.disk.empty()) || available == 3 ||
      available < stored_count) {
    return matched && stored_count >= available ? Verdict::kAccepted : Verdict::kRejected;
  }
  // Reached only with format 0, a known processor, no disk at present, and a profile lacking the
  // network or disk digest. Matching digests do not help here: the identifier is recomputed.
  return Verdict::kOldFormat;
}

}  // namespace

std::array<uint8_t, 6> ChooseNetworkAddress(const std::vector<AdapterCandidate>& adapters) {
  if (!adapters.empty()) {
    size_t chosen = 0;
    for (size_t i = 1; i < adapters.size(); ++i) {
      // Only Ethernet and PPP adapters may displace the first one, and ties keep the earlier.
      // Without media subtypes, PPP, wireless, non-PCI Ethernet (ranks 3, 1, 2) selects the
      // Ethernet adapter, because the wireless one is passed over.
      const uint32_t type = adapters[i].if_type;
      if ((type == kIfTypeEthernet || type == kIfTypePpp) &&
          AdapterRank(adapters[i]) < AdapterRank(adapters[chosen])) {
        chosen = i;
      }
    }
    if (!IsZero(adapters[chosen].address))
      return adapters[chosen].address;
    for (auto it = adapters.rbegin(); it != adapters.rend(); ++it) {
      if (!IsZero(it->address))
        return it->address;
    }
  }
  return kFallbackAddress;
}

DeviceFeatures CollectDeviceFeatures() {
  std::vector<AdapterCandidate> candidates;
  for (const platform::NetworkAdapter& adapter : platform::GetNetworkAdapters()) {
    // The copy below fills a six-byte array, so addresses of any other length must be dropped
    // first.
    if (adapter.if_type == kIfTypeLoopback || adapter.address.size() != 6)
      continue;
    AdapterCandidate candidate;
    std::copy(adapter.address.begin(), adapter.address.end(), candidate.address.begin());
    candidate.if_type = adapter.if_type;
    candidate.pci = adapter.pci;
    candidate.physical = adapter.physical;
    candidate.media_subtype = AdapterMediaSubType(adapter.name);
    candidates.push_back(candidate);
  }
  DeviceFeatures features;
  const auto address = ChooseNetworkAddress(candidates);
  features.network_text = HexLower(address.data(), address.size());
  const auto disks = platform::GetDiskIdentities();
  if (!disks.empty()) {
    // Trailing padding is cut from each part before joining. A disk with three blank parts still
    // sets disk_text, to an empty string, and so counts as present.
    features.disk_text = TrimTrailingBlanks(disks.front().serial) +
                         TrimTrailingBlanks(disks.front().model) +
                         TrimTrailingBlanks(disks.front().firmware);
  }
  features.cpu_brand = ProcessorBrand();
  return features;
}

std::string ComputeDeviceId(const DeviceFeatures& features, const std::wstring& profile_file) {
  Profile current;
  current.network = Md5Lower(features.network_text);
  if (features.disk_text)
    current.disk = Md5Lower(*features.disk_text);
  if (!features.cpu_brand.empty())
    current.cpu = Md5Lower(features.cpu_brand);

  bool old_format = false;
  if (platform::PathExists(profile_file)) {
    const Profile stored = ReadProfile(profile_file);
    const Verdict verdict = Validate(stored, current, features);
    if (verdict == Verdict::kAccepted) {
      // IsHex32 also admits upper-case digits, so the stored identifier is lowered. The profile is
      // left as it was: a replaced part's old digest stays, and a later change of the other part
      // can cause rejection.
      std::string id = stored.id;
      std::transform(id.begin(), id.end(), id.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      return id;
    }
    old_format = verdict == Verdict::kOldFormat;
  }
  // The raw texts are hashed, not their digests. The processor name joins only for an old-format
  // profile, where no disk is present, giving network text plus brand.
  std::string source = features.network_text;
  if (features.disk_text)
    source += *features.disk_text;
  if (old_format)
    source += features.cpu_brand;
  current.id = Md5Lower(source);
  // The result is ignored: after a failed write the identifier is still returned, and a later run
  // has to derive it again.
  WriteProfile(profile_file, current);
  return current.id;
}

std::wstring DeviceProfilePath() {
  std::wstring folder = platform::JoinWindowsPath(
      platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData), L"Zedmont");
  platform::CreateDirectoryTree(folder);
  folder = platform::JoinWindowsPath(folder, L"pharox");
  platform::CreateDirectoryTree(folder);
  return platform::JoinWindowsPath(folder, L"GlobalMgr.db");
}

const std::string& ProcessDeviceId() {
  static std::once_flag once;
  static std::string* id = new std::string();  // read by detached threads until the very end
  // Concurrent first callers wait here until the identifier is complete, so none sees the empty
  // string.
  std::call_once(once, [] { *id = ComputeDeviceId(CollectDeviceFeatures(), DeviceProfilePath()); });
  return *id;
}

}  // namespace pharox
