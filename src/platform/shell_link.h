#pragma once
// Shell Link (.lnk) files in the public binary format: header, link info with the local target
// path, and Unicode string data. Enough for Explorer (and Wine) to follow and show them. Writing a
// shortcut is machine state, so it lives here for every layer (the toast kit's Start-menu link,
// the product's desktop and Start-menu links).
#include <optional>
#include <string>

namespace platform {

struct ShellLink {
  std::wstring target;  // absolute Windows path
  std::wstring arguments;
  std::wstring description;
  std::wstring icon_location;  // empty: the target's own icon
  std::wstring working_dir;
  std::wstring app_user_model_id;  // System.AppUserModel.ID in the link's property store
};

std::string EncodeShellLink(const ShellLink& link);
std::optional<ShellLink> DecodeShellLink(const std::string& bytes);

// Saves a link at a Windows path, replacing any file there. False when it cannot be written.
bool SaveShellLink(const ShellLink& link, const std::wstring& link_path);
std::optional<ShellLink> LoadShellLink(const std::wstring& link_path);

}  // namespace platform
