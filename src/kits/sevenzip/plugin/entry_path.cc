/*
 * Decides from text alone whether an archive's names and link targets stay inside the output
 * folder. ParseEntryPath() turns a raw name into components or refuses it; EntryGuard::Admit()
 * takes such paths and passes links on to CheckLinkTarget(). The guard remembers admitted links in
 * `links_` and refuses later entries that run through them, so one guard has to see an archive's
 * entries in order. Refusals carry EPERM and quote the name.
 */
#include "src/kits/sevenzip/plugin/entry_path.h"

#include <cerrno>

namespace sevenzip::plugin {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Matches "C:x" as well as "C:\x": without a separator Windows still leaves the output folder, for
// the current folder of that drive.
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
  // Runs one step past the end so that the last component is closed like the others: "a//./b/"
  // gives "a" and "b". The views point into `s` and must not outlive it.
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

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y)
      return false;
  }
  return true;
}

// Names that Windows opens as devices in any folder, with or without an extension. The digits
// include the superscripts 1, 2 and 3, which Windows also takes.
bool IsDeviceName(std::string_view part) {
  // Cut at the first dot, not the last, and then stripped of spaces: "nul.tar.gz" gives "nul" and
  // "COM1 .txt" gives "COM1".
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringAsciiCase(base, device))
      return true;
  }
  if (base.size() < 4)
    return false;
  std::string_view stem = base.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(stem, "COM") && !EqualsIgnoringAsciiCase(stem, "LPT"))
    return false;
  // Kept as a string because a superscript digit takes two bytes in UTF-8. "COM10" leaves "10",
  // which matches neither form and is an ordinary name.
  std::string_view digit = base.substr(3);
  if (digit.size() == 1)
    return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Why Windows would not read this component as written, or nullptr.
const char* WindowsNameProblem(std::string_view part) {
  for (char c : part) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20)
      return "control character in name";
    if (c == ':')
      return "stream or drive separator in name";
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return "reserved character in name";
  }
  // Needs a non-empty component, which Split() guarantees.
  if (part.back() == '.' || part.back() == ' ')
    return "name ends with a dot or space";
  if (IsDeviceName(part))
    return "device name";
  return nullptr;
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

// Names such as "" or "./" succeed with no components and stand for the output folder itself. Use
// `*out` only after success.
SzError ParseEntryPath(std::string_view name, EntryPath* out, NameRules rules) {
  out->parts.clear();
  if (IsAbsolute(name))
    return SzError::Fail(EPERM, "absolute path in archive: " + Quote(name));
  for (std::string_view part : Split(name)) {
    if (part == "..")
      return SzError::Fail(EPERM, "path leaves the output folder: " + Quote(name));
    if (rules == NameRules::kWindows) {
      if (const char* problem = WindowsNameProblem(part)) {
        out->parts.clear();
        return SzError::Fail(EPERM, std::string(problem) + ": " + Quote(name));
      }
    }
    out->parts.emplace_back(part);
  }
  return SzError::Ok();
}

SzError CheckLinkTarget(const EntryPath& link, std::string_view target, NameRules rules) {
  const std::string where = Quote(link.Joined()) + " -> " + Quote(target);
  if (target.empty())
    return SzError::Fail(EPERM, "empty link target: " + where);
  if (IsAbsolute(target))
    return SzError::Fail(EPERM, "link points outside the folder: " + where);
  if (rules == NameRules::kWindows) {
    // ".. " would climb like ".." there, and a device name would leave the folder.
    for (std::string_view part : Split(target)) {
      // ".." ends with a dot and would be refused as a bad name; it is let through here because
      // the climb is counted below.
      const char* problem = part == ".." ? nullptr : WindowsNameProblem(part);
      if (problem)
        return SzError::Fail(EPERM, std::string(problem) + " in link target: " + where);
    }
  }
  // The link's folders are real folders (nothing is written through links), so leading ".."
  // components climb exactly as far as they say.
  size_t depth = link.parts.empty() ? 0 : link.parts.size() - 1;
  bool descended = false;
  for (std::string_view part : Split(target)) {
    if (part != "..") {
      descended = true;
      continue;
    }
    // For a link at "a/b/l" the depth is 2: "../../x" uses it up and is accepted, while a third
    // ".." finds 0 and is refused. "x/../y" is refused whatever the depth.
    if (descended || depth == 0) {
      return SzError::Fail(EPERM, "link points outside the folder: " + where);
    }
    --depth;
  }
  return SzError::Ok();
}

std::string EntryGuard::Key(std::string_view joined) const {
  return rules_ == NameRules::kWindows ? FoldNameCase(joined) : std::string(joined);
}

SzError EntryGuard::Admit(const EntryPath& path, EntryKind kind, std::string_view link_target) {
  if (!links_.empty()) {
    std::string prefix;
    // Tests each leading path, the full one included, so an entry that would replace a link is
    // refused too. With a link "a/l", "a/l/x" is stopped at "a/l", but "a/lx" passes because whole
    // components are compared.
    for (const std::string& part : path.parts) {
      if (!prefix.empty())
        prefix += '/';
      prefix += part;
      if (links_.count(Key(prefix))) {
        return SzError::Fail(EPERM, "entry " + Quote(path.Joined()) +
                                        " would be written through the link " + Quote(prefix));
      }
    }
  }
  if (kind == EntryKind::kSymlink) {
    SzError err = CheckLinkTarget(path, link_target, rules_);
    if (!err.ok())
      return err;
    // Stored only after the target has passed, in the same folded form that the lookup above uses.
    links_.insert(Key(path.Joined()));
  }
  return SzError::Ok();
}

}  // namespace sevenzip::plugin
