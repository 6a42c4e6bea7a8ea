#pragma once
// Where the diagnosis package finds the product's logs, and which files count as logs.
#include <string>
#include <string_view>
#include <vector>

namespace feedback {

struct LogSource {
  std::wstring path;    // Windows path of a file or folder (may not exist)
  std::wstring prefix;  // put before each collected file's name
};

// Every source in collection order; folders that hold versions or components are expanded to
// one source per version or component found now.
std::vector<LogSource> ListLogSources();

// "*.log", "*.xlog", "logcatd*", "tombstone*", "context_menu*".
bool IsDiagnosisLogName(std::string_view file_name);
// A four-part version number such as "5.1.2.3".
bool IsVersionFolderName(std::wstring_view name);

}  // namespace feedback
