#pragma once
// The kit sits below the product's logger; the product installs a sink at start-up.
#include <functional>
#include <string_view>

namespace dui {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink (default: standard error). Thread-safe.
void SetLogSink(LogSink sink);
void Log(std::string_view line);

}  // namespace dui
