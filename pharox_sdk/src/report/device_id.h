#pragma once
// The stable machine identifier: the MD5 of hardware features (network address, disk identity
// and, for old-format profiles, the processor name), kept in the profile "GlobalMgr.db" under
// roaming app data\Zedmont\pharox so that every run and every program of the maker that shares
// the profile sees the same value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pharox {

// What the identifier is built from; collected once per computation.
struct DeviceFeatures {
  // The chosen adapter's address as 12 lower-case hex characters; always present.
  std::string network_text;
  // Serial + model + firmware revision of the first disk that answers.
  std::optional<std::string> disk_text;
  // Processor brand string; empty when it cannot be read.
  std::string cpu_brand;
};

// One network adapter as the address choice sees it.
struct AdapterCandidate {
  std::array<uint8_t, 6> address{};
  uint32_t if_type = 1;  // 6 Ethernet, 23 PPP, 71 wireless, ...
  bool pci = false;
  bool physical = false;
  // Windows' network class entry "MediaSubType" of the adapter (1 wired, 2 wireless; 0 when it
  // cannot be read); nullopt on systems without that entry, where the interface type and the
  // device facts above rank the adapter instead.
  std::optional<uint32_t> media_subtype;
};

// Picks the address: the first adapter, replaced by a later Ethernet (6) or PPP (23) adapter of
// strictly better rank (PCI Ethernet, wireless, other Ethernet, anything else, by the media
// subtype where the adapter has one, else by the interface type); when that gives
// nothing non-zero, the last adapter with a non-zero address; else 1A-2B-3C-4D-5E-6F.
std::array<uint8_t, 6> ChooseNetworkAddress(const std::vector<AdapterCandidate>& adapters);

// This machine's features, from the platform's system facts.
DeviceFeatures CollectDeviceFeatures();

// Loads, validates and (when rejected) rewrites the profile; the identifier as 32 lower-case hex
// characters. `profile_file` is a Windows path; when it cannot be written the identifier is
// still returned.
std::string ComputeDeviceId(const DeviceFeatures& features, const std::wstring& profile_file);

// roaming app data\Zedmont\pharox\GlobalMgr.db (folders created).
std::wstring DeviceProfilePath();

// The process's identifier, computed on first use (thread-safe) and kept.
const std::string& ProcessDeviceId();

}  // namespace pharox
