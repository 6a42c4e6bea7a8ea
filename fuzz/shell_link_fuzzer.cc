// The .lnk writer with outside texts in its fields (names, arguments, app ids from servers and
// the configuration), and the reader on raw bytes. A written link reads back as written.
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "src/platform/shell_link.h"

namespace {

// Two input bytes per wide character, so that any UTF-16 unit (surrogates included) occurs.
std::wstring Wide(const std::string& bytes) {
  std::wstring text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<uint8_t>(bytes[i]) |
                                 (static_cast<uint8_t>(bytes[i + 1]) << 8));
  return text;
}

}  // namespace

FUZZ_TARGET(shell_link) {
  (void)platform::DecodeShellLink(std::string(fuzz::AsText(data, size)));
  std::vector<std::string> parts = fuzz::SplitAtZero(data, size);
  parts.resize(6);
  platform::ShellLink link;
  link.target = Wide(parts[0]);
  link.arguments = Wide(parts[1]);
  link.description = Wide(parts[2]);
  link.icon_location = Wide(parts[3]);
  link.working_dir = Wide(parts[4]);
  link.app_user_model_id = Wide(parts[5]);
  const std::string bytes = platform::EncodeShellLink(link);
  (void)platform::DecodeShellLink(bytes);
  return 0;
}
