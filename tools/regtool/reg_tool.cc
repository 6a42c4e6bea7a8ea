/*
 * Carries out one registry command per call and reports through the streams and exit code it is
 * given. RunRegTool answers hostpath itself; for other verbs ParseArgs turns the words into an
 * Options, which Query, Add or Delete then applies through the platform registry calls. Text
 * becomes stored bytes in EncodeData and bytes become text again in FormatData, so the two must
 * agree for each type. Nothing is kept between calls except the notice sink, which is set after
 * parsing and cleared before returning.
 */
#include "tools/regtool/reg_tool.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "src/platform/paths.h"
#include "src/platform/registry.h"
#include "src/platform/text.h"

namespace regtool {

namespace {

using platform::Hive;

constexpr char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.";
constexpr char kDone[] = "The operation completed successfully.";

// A key that is missing, unless the hive's database itself failed: then say which file.
void NotFound(Hive hive, std::ostream& err) {
  std::string store = platform::RegStoreError(hive);
  if (store.empty())
    err << kNotFound << "\n";
  else
    err << "ERROR: " << store << "\n";
}

struct KeyName {
  Hive hive = Hive::kLocalMachine;
  std::string hive_name;  // long form, as reg.exe prints it
  std::wstring subkey;
};

// Holds the parsed command line. ParseArgs fills it for every verb without checking that a switch
// makes sense for that verb, except for /s, so each handler reads just the fields it needs.
struct Options {
  std::string verb;
  KeyName key;
  // Unset means that no value was named, so the command is about the key itself; an empty string
  // is the key's default value. Test whether it is set, not whether it is empty.
  std::optional<std::wstring> value;  // "" for /ve
  bool all_values = false;            // /va
  bool force = false;
  bool recurse = false;
  std::string type = "REG_SZ";
  // Left unset without /d, which EncodeData treats like empty text: an empty string, a zero number
  // or no bytes, depending on the type.
  std::optional<std::string> data;
  // Two characters, a backslash and the digit zero, not a zero byte. FormatData joins REG_MULTI_SZ
  // strings with the same pair, so printed text can be passed back to /d.
  std::string separator = "\\0";
};

bool Upper(const std::string& a, const char* b) {
  return platform::EqualsIgnoreCaseAscii(a, b);
}

// Splits a key at its first backslash into a root, matched without regard to case, and a subkey.
// "hklm\Software\" gives the local machine hive, the printed name HKEY_LOCAL_MACHINE and the
// subkey "Software"; a bare "HKLM" gives an empty subkey, meaning the hive's root. An unknown root
// gives nullopt.
std::optional<KeyName> ParseKey(const std::string& text) {
  size_t slash = text.find('\\');
  std::string root = text.substr(0, slash);
  KeyName k;
  if (Upper(root, "HKLM") || Upper(root, "HKEY_LOCAL_MACHINE")) {
    k.hive = Hive::kLocalMachine;
    k.hive_name = "HKEY_LOCAL_MACHINE";
  } else if (Upper(root, "HKCU") || Upper(root, "HKEY_CURRENT_USER")) {
    k.hive = Hive::kCurrentUser;
    k.hive_name = "HKEY_CURRENT_USER";
  } else if (Upper(root, "HKCR") || Upper(root, "HKEY_CLASSES_ROOT")) {
    k.hive = Hive::kClassesRoot;
    k.hive_name = "HKEY_CLASSES_ROOT";
  } else {
    return std::nullopt;
  }
  // Without a backslash, slash is npos and npos + 1 wraps to 0, so substr would return the root
  // name as the subkey; hence the separate case.
  std::string sub = slash == std::string::npos ? "" : text.substr(slash + 1);
  while (!sub.empty() && sub.back() == '\\')
    sub.pop_back();
  k.subkey = platform::Utf8ToWide(sub);
  return k;
}

// Accepts / or - in front of the name, in either case, so "/VE" and "-ve" are the same switch. The
// whole rest must match, which keeps /v, /ve and /va apart.
bool IsSwitch(const std::string& a, const char* name) {
  return a.size() >= 2 && (a[0] == '/' || a[0] == '-') && Upper(a.substr(1), name);
}

std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::ostream& err) {
  // Every verb needs a key, so fewer than two words can only be answered with the usage text. An
  // unknown verb is let through here and rejected by RunRegTool.
  if (args.size() < 2) {
    err << "ERROR: Invalid syntax.\nUsage: nimbrel-reg query|add|delete KEY [/v NAME | /ve] "
           "[/t TYPE] [/d DATA] [/f]\n";
    return std::nullopt;
  }
  Options o;
  o.verb = platform::ToLowerAscii(args[0]);
  std::optional<KeyName> key = ParseKey(args[1]);
  if (!key) {
    err << "ERROR: Invalid key name.\n";
    return std::nullopt;
  }
  o.key = *key;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_next = i + 1 < args.size();
    // A switch that takes an operand consumes the next word whatever it looks like, so "/d /f"
    // stores the text "/f" and does not force. As the last word it fails the has_next test and
    // falls through to the syntax error. When a switch is repeated, the last one wins.
    if (IsSwitch(a, "v") && has_next) {
      o.value = platform::Utf8ToWide(args[++i]);
    } else if (IsSwitch(a, "ve")) {
      o.value = L"";
    } else if (IsSwitch(a, "va")) {
      o.all_values = true;
    } else if (IsSwitch(a, "f")) {
      o.force = true;
    } else if (IsSwitch(a, "t") && has_next) {
      // Upper case is needed because TypeFromName compares exactly.
      o.type = platform::ToUpperAscii(args[++i]);
    } else if (IsSwitch(a, "d") && has_next) {
      o.data = args[++i];
    } else if (IsSwitch(a, "s") && o.verb == "add" && has_next) {
      o.separator = args[++i];
    } else if (IsSwitch(a, "s") && o.verb == "query") {
      o.recurse = true;
    } else {
      err << "ERROR: Invalid syntax near \"" << a << "\".\n";
      return std::nullopt;
    }
  }
  return o;
}

// Returns null for a type without a name here, and callers must handle that; PrintValue then shows
// the number.
const char* TypeName(uint32_t type) {
  switch (type) {
    case platform::kRegNone:
      return "REG_NONE";
    case platform::kRegSz:
      return "REG_SZ";
    case platform::kRegExpandSz:
      return "REG_EXPAND_SZ";
    case platform::kRegBinary:
      return "REG_BINARY";
    case platform::kRegDword:
      return "REG_DWORD";
    case platform::kRegMultiSz:
      return "REG_MULTI_SZ";
    case platform::kRegQword:
      return "REG_QWORD";
    default:
      return nullptr;
  }
}

// Searches the names of TypeName, so both directions share one spelling. Each type in this list
// must have a name there, because comparing a std::string with a null pointer is undefined. A type
// added here also needs a case in EncodeData, or its data is read as hexadecimal digits.
std::optional<uint32_t> TypeFromName(const std::string& name) {
  for (uint32_t t :
       {platform::kRegNone, platform::kRegSz, platform::kRegExpandSz, platform::kRegBinary,
        platform::kRegDword, platform::kRegMultiSz, platform::kRegQword}) {
    if (name == TypeName(t))
      return t;
  }
  return std::nullopt;
}

// Builds a number from at most width bytes, lowest first: d0 07 gives 0xd0 + 0x07 * 256 = 0x7d0.
// Missing bytes count as zero and extra ones are ignored, so a value of the wrong length still
// prints.
uint64_t LittleEndian(const std::vector<uint8_t>& data, size_t width) {
  uint64_t v = 0;
  // The byte is widened to 64 bits before the shift, since shifting an int by up to 56 bits would
  // be undefined.
  for (size_t i = 0; i < width && i < data.size(); ++i)
    v |= uint64_t{data[i]} << (8 * i);
  return v;
}

// Text of a string value up to its first zero character; a stray odd byte is ignored.
std::vector<std::string> Strings(const std::vector<uint8_t>& data) {
  std::wstring all = platform::Utf16LeToWide(data.data(), data.size() & ~size_t{1});
  std::vector<std::string> out;
  // Each round takes the text from start to the next zero. "a", zero, "b", zero, zero yields "a"
  // and "b", then stops at start 4, where the next string would be empty. Text that lacks its
  // final zero is taken up to its end.
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(L'\0', start);
    if (end == std::wstring::npos)
      end = all.size();
    if (end == start)
      break;  // an empty string ends the list
    out.push_back(platform::WideToUtf8(all.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::string FormatData(const platform::RegValue& v) {
  // Big enough for the longest number, "0x" with 16 digits and the closing zero, 19 characters.
  char buf[32];
  switch (v.type) {
    case platform::kRegSz:
    case platform::kRegExpandSz: {
      // A string type shows just its first string; what follows the first zero is not printed.
      // Empty data has no first element, hence the check.
      std::vector<std::string> s = Strings(v.data);
      return s.empty() ? "" : s[0];
    }
    case platform::kRegMultiSz: {
      std::string joined;
      for (const std::string& s : Strings(v.data))
        joined += (joined.empty() ? "" : "\\0") + s;
      return joined;
    }
    case platform::kRegDword:
      snprintf(buf, sizeof(buf), "0x%x", static_cast<unsigned>(LittleEndian(v.data, 4)));
      return buf;
    case platform::kRegQword:
      snprintf(buf, sizeof(buf), "0x%llx",
               static_cast<unsigned long long>(LittleEndian(v.data, 8)));
      return buf;
    default:
      return platform::HexEncode(v.data.data(), v.data.size());
  }
}

void PrintValue(const platform::RegValue& v, std::ostream& out) {
  const char* type = TypeName(v.type);
  std::string type_text = type ? type : "REG_UNKNOWN(" + std::to_string(v.type) + ")";
  std::string name = v.name.empty() ? "(Default)" : platform::WideToUtf8(v.name);
  out << "    " << name << "    " << type_text << "    " << FormatData(v) << "\n";
}

std::string FullName(const KeyName& k, const std::wstring& sub) {
  return sub.empty() ? k.hive_name : k.hive_name + "\\" + platform::WideToUtf8(sub);
}

// The hive's root is the empty string, so a child of it must not get a leading backslash.
std::wstring Child(const std::wstring& parent, const std::wstring& name) {
  return parent.empty() ? name : parent + L"\\" + name;
}

// Only the first letter of the answer counts: "y" and "Yes" agree, and an empty line or anything
// else refuses. End of input also refuses, so a script without /f and without input changes
// nothing.
bool Confirm(const std::string& prompt, std::ostream& out, std::istream& in) {
  out << prompt << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(in, answer))
    return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Parses /d for the given type; nullopt when the text does not fit it.
std::optional<std::vector<uint8_t>> EncodeData(uint32_t type, const Options& o) {
  const std::string d = o.data.value_or("");
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      return platform::RegSzBytes(platform::Utf8ToWide(d));
    case platform::kRegMultiSz: {
      std::vector<uint8_t> bytes;
      size_t start = 0;
      // With the default separator, "a\0b" has four characters: the first round takes "a" and
      // moves start from 0 to 3, the second finds no separator and takes "b". Empty data skips the
      // loop and leaves just the two closing bytes.
      while (!d.empty() && start <= d.size()) {
        size_t end = o.separator.empty() ? std::string::npos : d.find(o.separator, start);
        if (end == std::string::npos)
          end = d.size();
        std::vector<uint8_t> one =
            platform::RegSzBytes(platform::Utf8ToWide(d.substr(start, end - start)));
        bytes.insert(bytes.end(), one.begin(), one.end());
        start = end + o.separator.size();
        // With an empty separator start would stay at d.size() and the loop would never end
        // without this exit.
        if (end == d.size())
          break;
      }
      // One more UTF-16 zero ends the list, after the strings encoded above.
      bytes.push_back(0);
      bytes.push_back(0);
      return bytes;
    }
    case platform::kRegDword:
    case platform::kRegQword: {
      if (d.empty()) {
        return type == platform::kRegDword ? platform::RegDwordBytes(0)
                                           : platform::RegQwordBytes(0);
      }
      // strtoull would skip leading space and accept a sign, turning "-1" into the largest 64-bit
      // number, so both are refused first.
      if (d[0] == '-' || d[0] == '+' || std::isspace(static_cast<unsigned char>(d[0]))) {
        return std::nullopt;
      }
      errno = 0;
      char* end = nullptr;
      // Base 0 lets the prefix choose: "16" and "0x10" are both sixteen, while "010" is octal and
      // means eight.
      unsigned long long v = std::strtoull(d.c_str(), &end, 0);
      // errno catches numbers beyond 64 bits, and the end pointer catches leftover text such as
      // the z in "12z". errno must be zeroed beforehand, since strtoull does not clear it on
      // success.
      if (errno != 0 || !end || *end != '\0')
        return std::nullopt;
      if (type == platform::kRegDword) {
        if (v > 0xFFFFFFFFull)
          return std::nullopt;
        return platform::RegDwordBytes(static_cast<uint32_t>(v));
      }
      return platform::RegQwordBytes(v);
    }
    default: {  // REG_BINARY, REG_NONE: hexadecimal digits
      if (d.size() % 2 != 0)
        return std::nullopt;
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < d.size(); i += 2) {
        char* end = nullptr;
        std::string pair = d.substr(i, 2);
        long b = std::strtol(pair.c_str(), &end, 16);
        // The end pointer rejects a bad second digit, as in "1g". The first needs its own test
        // because strtol would accept a space or sign there, as in "+1".
        if (!end || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
          return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(b));
      }
      return bytes;
    }
  }
}

// Prints one key and, with recurse, each subkey in full after it; otherwise the subkeys are listed
// by name alone. Both lists are fetched before anything is printed, so a key that cannot be read
// leaves no output before the caller's error.
bool QueryKey(const KeyName& k, const std::wstring& sub, bool recurse, std::ostream& out) {
  auto values = platform::RegEnumValues(k.hive, sub);
  auto subkeys = platform::RegEnumSubKeys(k.hive, sub);
  if (!values || !subkeys)
    return false;
  out << "\n" << FullName(k, sub) << "\n";
  for (const platform::RegValue& v : *values)
    PrintValue(v, out);
  if (recurse) {
    for (const std::wstring& s : *subkeys)
      QueryKey(k, Child(sub, s), true, out);
    return true;
  }
  if (!subkeys->empty())
    out << "\n";
  for (const std::wstring& s : *subkeys)
    out << FullName(k, Child(sub, s)) << "\n";
  return true;
}

int Query(const Options& o, std::ostream& out, std::ostream& err) {
  // A named value is looked up in this key alone, so /s has no effect beside /v or /ve.
  if (o.value) {
    platform::RegValue v;
    if (platform::RegQueryValue(o.key.hive, o.key.subkey, *o.value, &v) != platform::kRegOk) {
      NotFound(o.key.hive, err);
      return 1;
    }
    out << "\n" << FullName(o.key, o.key.subkey) << "\n";
    PrintValue(v, out);
    out << "\n";
    return 0;
  }
  if (!QueryKey(o.key, o.key.subkey, o.recurse, out)) {
    NotFound(o.key.hive, err);
    return 1;
  }
  return 0;
}

int Add(const Options& o, std::ostream& out, std::ostream& err, std::istream& in) {
  std::optional<uint32_t> type = TypeFromName(o.type);
  if (!type) {
    err << "ERROR: Invalid type \"" << o.type << "\".\n";
    return 1;
  }
  // Type and data are checked before the key is created, so a bad command leaves no empty key
  // behind.
  std::optional<std::vector<uint8_t>> data = EncodeData(*type, o);
  if (!data) {
    err << "ERROR: Invalid data \"" << o.data.value_or("") << "\" for " << o.type << ".\n";
    return 1;
  }
  if (platform::RegCreateKey(o.key.hive, o.key.subkey) != platform::kRegOk) {
    std::string store = platform::RegStoreError(o.key.hive);
    err << "ERROR: " << (store.empty() ? std::string("Cannot create the key.") : store) << "\n";
    return 1;
  }
  // Without /v or /ve the command ends with the key created, and the data is not stored.
  if (o.value) {
    platform::RegValue existing;
    const bool exists =
        platform::RegQueryValue(o.key.hive, o.key.subkey, *o.value, &existing) == platform::kRegOk;
    if (!o.force && exists &&
        !Confirm("Value " + platform::WideToUtf8(*o.value) + " exists, overwrite", out, in)) {
      out << "The operation was cancelled.\n";
      return 1;
    }
    if (platform::RegSetValue(o.key.hive, o.key.subkey, *o.value, *type, *data) !=
        platform::kRegOk) {
      err << "ERROR: Cannot write the value.\n";
      return 1;
    }
  }
  out << kDone << "\n";
  return 0;
}

// Deletes the children before their parent, so RegDeleteKey meets a key whose subkeys are already
// gone. It stops at the first failure, and subkeys deleted by then stay deleted.
bool DeleteTree(Hive hive, const std::wstring& sub) {
  auto children = platform::RegEnumSubKeys(hive, sub);
  if (!children)
    return false;
  for (const std::wstring& c : *children) {
    if (!DeleteTree(hive, Child(sub, c)))
      return false;
  }
  return platform::RegDeleteKey(hive, sub) == platform::kRegOk;
}

int Delete(const Options& o, std::ostream& out, std::ostream& err, std::istream& in) {
  const std::string full = FullName(o.key, o.key.subkey);
  // /v takes precedence over /va. Names are collected before the question, so what gets deleted is
  // the list as it stood then; the key itself stays.
  if (o.value || o.all_values) {
    std::vector<std::wstring> names;
    if (o.value) {
      names.push_back(*o.value);
    } else if (auto all = platform::RegEnumValues(o.key.hive, o.key.subkey)) {
      for (const platform::RegValue& v : *all)
        names.push_back(v.name);
    } else {
      NotFound(o.key.hive, err);
      return 1;
    }
    std::string what = o.value ? "the registry value " + platform::WideToUtf8(*o.value)
                               : "all values under the registry key " + full;
    if (!o.force && !Confirm("Delete " + what, out, in)) {
      out << "The operation was cancelled.\n";
      return 1;
    }
    for (const std::wstring& n : names) {
      if (platform::RegDeleteValue(o.key.hive, o.key.subkey, n) != platform::kRegOk) {
        NotFound(o.key.hive, err);
        return 1;
      }
    }
    out << kDone << "\n";
    return 0;
  }
  // A bare hive name would mean deleting the entire hive, which is refused even with /f.
  if (o.key.subkey.empty()) {
    err << "ERROR: Invalid key name.\n";
    return 1;
  }
  // Checked before asking, so nobody confirms the deletion of a key that is not there.
  if (!platform::RegKeyExists(o.key.hive, o.key.subkey)) {
    NotFound(o.key.hive, err);
    return 1;
  }
  if (!o.force && !Confirm("Permanently delete the registry key " + full, out, in)) {
    out << "The operation was cancelled.\n";
    return 1;
  }
  if (!DeleteTree(o.key.hive, o.key.subkey)) {
    err << "ERROR: Access is denied.\n";
    return 1;
  }
  out << kDone << "\n";
  return 0;
}

}  // namespace

int RunRegTool(const std::vector<std::string>& args,
               std::ostream& out,
               std::ostream& err,
               std::istream& in) {
  // Handled before ParseArgs because the second word is a path, which ParseKey would reject as a
  // key.
  if (args.size() == 2 && platform::ToLowerAscii(args[0]) == "hostpath") {
    std::optional<std::filesystem::path> host = platform::ToHostPath(platform::Utf8ToWide(args[1]));
    if (!host) {
      err << "ERROR: No drive for " << args[1] << "\n";
      return 1;
    }
    out << host->string() << "\n";
    return 0;
  }
  std::optional<Options> o = ParseArgs(args, err);
  if (!o)
    return 1;
  // A damaged hive is replaced by a fresh one; whoever runs the tool must hear of it.
  platform::SetRegNoticeSink(
      [&err](const std::string& text) { err << "WARNING: " << text << "\n"; });
  // Stays 1 when no verb matches.
  int code = 1;
  if (o->verb == "query")
    code = Query(*o, out, err);
  else if (o->verb == "add")
    code = Add(*o, out, err, in);
  else if (o->verb == "delete")
    code = Delete(*o, out, err, in);
  else
    err << "ERROR: Unknown operation \"" << args[0] << "\".\n";
  // The sink holds a reference to the caller's err, so it must not outlive this call. A return
  // added between setting and clearing it would leave that reference behind.
  platform::SetRegNoticeSink(nullptr);
  return code;
}

}  // namespace regtool
