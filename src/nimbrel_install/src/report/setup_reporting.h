#pragma once
// Configures and starts the reporting client for the installer: configuration, static common
// parameters, per-event getters, and the sinks through which lower libraries report.
#include <map>
#include <string>

#include "pharox_sdk/src/report/pharox_client.h"

namespace nimbrel {

// The configuration the installer starts the client with (application key from the deployment,
// TCP transport, the user "db" folder, debug from "DEV_enable_pharox_debug").
pharox::PharoxConfig BuildReportingConfig();
// The parameters computed once per process.
std::map<std::string, std::string> BuildStaticCommonParams();
// The parameters computed for every event.
pharox::CommonParamGetters BuildCommonParamGetters();

// InitSDK, common parameters, getters; plugs the device id provider and the "env_status" and
// "cgi_monitor" sinks in; starts the background environment probe once per process. Call once
// during boot, after the product locations and the global configuration are initialised.
void SetupReporting();
// Stops the transport (queued uploads get config.stop_wait_ms to drain).
void ShutdownReporting();

}  // namespace nimbrel
