#include "src/kits/sevenzip/plugin/entry_path.h"

#include <cerrno>

namespace sevenzip::plugin {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsDriveLetter(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

bool IsAbsolute(std::string_view s) {
  return (!s.empty() && IsSeparator(s[0])) || IsDriveLetter(s);
}

// Splits on both separators, dropping empty and "." components.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || IsSeparator(s[i])) {
      std::string_view part = s.substr(start, i - start);
      if (!part.empty() && part != ".")
        parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  out += s;
  out += '\'';
  return out;
}

}  // namespace

std::string EntryPath::Joined() const {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty())
      out += '/';
    out += p;
  }
  return out;
}

SzError ParseEntryPath(std::string_view name, EntryPath* out) {
  out->parts.clear();
  if (IsAbsolute(name))
    return SzError::Fail(EPERM, "absolute path in archive: " + Quote(name));
  for (std::string_view part : Split(name)) {
    if (part == "..")
      return SzError::Fail(EPERM, "path leaves the output folder: " + Quote(name));
    out->parts.emplace_back(part);
  }
  return SzError::Ok();
}

SzError CheckLinkTarget(const EntryPath& link, std::string_view target) {
  const std::string where = Quote(link.Joined()) + " -> " + Quote(target);
  if (target.empty())
    return SzError::Fail(EPERM, "empty link target: " + where);
  if (IsAbsolute(target))
    return SzError::Fail(EPERM, "link points outside the folder: " + where);
  // The link's folders are real folders (nothing is written through links), so leading ".."
  // components climb exactly as far as they say.
  size_t depth = link.parts.empty() ? 0 : link.parts.size() - 1;
  bool descended = false;
  for (std::string_view part : Split(target)) {
    if (part != "..") {
      descended = true;
      continue;
    }
    if (descended || depth == 0) {
      return SzError::Fail(EPERM, "link points outside the folder: " + where);
    }
    --depth;
  }
  return SzError::Ok();
}

SzError EntryGuard::Admit(const EntryPath& path, EntryKind kind, std::string_view link_target) {
  if (!links_.empty()) {
    std::string prefix;
    for (const std::string& part : path.parts) {
      if (!prefix.empty())
        prefix += '/';
      prefix += part;
      if (links_.count(prefix)) {
        return SzError::Fail(EPERM, "entry " + Quote(path.Joined()) +
                                        " would be written through the link " + Quote(prefix));
      }
    }
  }
  if (kind == EntryKind::kSymlink) {
    SzError err = CheckLinkTarget(path, link_target);
    if (!err.ok())
      return err;
    links_.insert(path.Joined());
  }
  return SzError::Ok();
}

}  // namespace sevenzip::plugin
