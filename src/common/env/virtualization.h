#pragma once
// Hardware virtualisation: processor support, firmware switch, running hypervisor; the registry
// values "VtState"/"HyperVState" other programs read, and the "env_status" event.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace env {

// -1 undetermined (neither Intel nor AMD), 0 no, 1 yes. Once per process.
int GetCpuVtSupport();
// -1 undetermined (query failed), 0 no, 1 yes. Once per process.
int GetHypervisorPresent();
bool IsWindows7();
// "vt_state" of "env_info", evaluated on every call.
int GetVtState();
// The VT driver's answer (Windows 7): -1 failed or undecided, 0 off, 1 on; asked once.
int QueryVtByDriver();
bool StoreVtState(int value);

// Background task of the reporting client's start-up: caches the device identifier, writes
// "HyperVState"/"VtState" and fetches the graphics record.
void RunEnvironmentProbe();
// Starts RunEnvironmentProbe once per process on a detached thread.
void StartEnvironmentProbeOnce();

// Board manufacturer from "wmic BaseBoard get Manufacturer", once per process.
std::string GetBaseBoardVendor();
// Cleans wmic output: drops CR, LF, blanks and every "Manufacturer". Output in UTF-16LE (with
// its byte-order mark, as wmic writes into a pipe) is read as such.
std::string CleanWmicManufacturer(std::string_view output);

// "env_status" goes through the installer's event reporter, which lives above this library: it
// plugs itself in as a sink; without a sink nothing is sent. Thread-safe.
using EnvEventParams = std::vector<std::pair<std::string, std::string>>;
using EnvStatusSink = std::function<void(std::string_view event, const EnvEventParams& params)>;
void SetEnvStatusSink(EnvStatusSink sink);
// Builds the "env_status" parameters for `source` and hands them to the sink.
EnvEventParams BuildEnvStatusParams(std::string_view source);
void ReportEnvStatus(std::string_view source);

// Common parameters "hyperv_enable" and "vt_enable": the registry value in decimal, "" when
// never written.
std::string GetHypervEnableText();
std::string GetVtEnableText();

// Tests: forget the once-per-process answers.
void ResetVirtualizationForTesting();

}  // namespace env
