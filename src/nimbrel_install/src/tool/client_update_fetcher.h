#pragma once
// The component list: the server request with its retries and fallback, and the filter by
// engine and client type.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/common/data/client_update_info.h"
#include "src/nimbrel_install/src/global_config/run_outcome.h"

namespace nimbrel {

// The request body: "guid", "scene", "supply_channel", "oem_type", "env_info" in that order;
// nothing, with the parser's message in *error, when env_info_json is not JSON.
std::optional<std::string> BuildClientUpdateRequestBody(const std::string& guid,
                                                        uint64_t channel_id,
                                                        const std::string& env_info_json,
                                                        std::string* error = nullptr);

// The server's answer to the component list request: the list, or why there is none.
struct ComponentListAnswer {
  std::optional<data::ClientUpdateInfo> info;
  RunOutcome failure;  // meaningful when info is empty
};

// Up to 15 libcurl attempts, then one fallback request, all within the list budget (about two
// minutes, of which the fallback keeps a share). on_retry hears the number of each attempt after
// the first, before it starts.
ComponentListAnswer RequestClientUpdateInfo(const std::function<void(int attempt)>& on_retry = {});

// Components kept for an engine type and client type (server order).
std::vector<data::Component> FilterComponents(const std::vector<data::Component>& components,
                                              int32_t engine_type,
                                              int32_t client_type);

// The pause between attempts (2 s); tests shorten it.
void SetRetryDelayForTesting(std::chrono::milliseconds delay);
// The whole request's budget (120 s) and the fallback's share of it (20 s); tests shorten them.
void SetListBudgetForTesting(std::chrono::milliseconds total, std::chrono::milliseconds fallback);

}  // namespace nimbrel
