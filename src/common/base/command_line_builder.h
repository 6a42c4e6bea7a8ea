#pragma once
// Builds the command line of every process the installer starts: --name "value" pairs in key
// order, each followed by one space.
#include <map>
#include <string>

namespace base {

using CommandLineMap = std::map<std::string, std::string>;

std::string BuildCommandLineUtf8(const CommandLineMap& options);
std::wstring BuildCommandLine(const CommandLineMap& options);

}  // namespace base
