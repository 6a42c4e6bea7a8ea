/*
 * Turns an argument list into typed values that are looked up by option name. Options have to be
 * registered with Add before Parse runs, because a name is searched in that table as soon as it is
 * met. Assign then reads the text by the registered type and stores it in a map, which Exist and
 * the getters query afterwards. A problem becomes a line in the error list and the loop goes on,
 * so one bad argument does not lose the good ones.
 */
#include "src/kits/cmdline/cmdline.h"

#include <charconv>

namespace cmdline {

void Parser::Add(std::string name, Type type, std::string description) {
  options_.push_back({std::move(name), type, std::move(description)});
}

// The result points into options_, so a later Add can invalidate it. If a name was registered
// twice, the first registration wins.
const Parser::Option* Parser::Find(std::string_view name) const {
  for (const Option& o : options_) {
    if (o.name == name)
      return &o;
  }
  return nullptr;
}

std::optional<int32_t> Parser::ReadInt(std::string_view text) {
  int32_t v = 0;
  if (text.empty())
    return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // from_chars stops at the first character it cannot use: "2x" yields 2 with ptr at the x.
  // Requiring ptr at the end rejects such text, and ec catches values out of range.
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return v;
}

std::optional<uint64_t> Parser::ReadUint64(std::string_view text) {
  uint64_t v = 0;
  if (text.empty() || text[0] == '-')
    return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return v;
}

void Parser::Assign(const Option& option, std::string_view text) {
  switch (option.type) {
    case Type::kInt:
      if (auto v = ReadInt(text)) {
        values_[option.name] = *v;
        return;
      }
      break;
    case Type::kUint64:
      if (auto v = ReadUint64(text)) {
        values_[option.name] = *v;
        return;
      }
      break;
    case Type::kString:
      values_[option.name] = std::string(text);
      return;
  }
  // Reached when a number could not be read. values_ is untouched then, so an earlier readable
  // value of the same option stays.
  errors_.push_back("option value invalid: --" + option.name + "=" + std::string(text));
}

bool Parser::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i] ? argv[i] : "");
  return Parse(args);
}

bool Parser::Parse(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
        errors_.push_back("short option is not supported: " + std::string(arg));
      } else {
        errors_.push_back("unexpected argument: " + std::string(arg));
      }
      continue;
    }
    std::string_view body = arg.substr(2);
    size_t eq = body.find('=');
    // The split is at the first '=', so the value may contain more of them: "--a=b=c" gives the
    // name a and the value b=c.
    std::string_view name = eq == std::string_view::npos ? body : body.substr(0, eq);
    const Option* option = Find(name);
    if (!option) {
      errors_.push_back("undefined option: --" + std::string(name));
      // A following value belongs to the unknown option only with the '=' form absent; it is
      // left for the loop, where it becomes an error of its own unless it is an option.
      continue;
    }
    if (eq != std::string_view::npos) {
      Assign(*option, body.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      Assign(*option, args[++i]);  // the next argument is the value, whatever it looks like
    } else {
      errors_.push_back("option needs value: --" + std::string(name));
    }
  }
  // errors_ is not cleared on entry, so errors of an earlier call on the same object also make
  // this false.
  return errors_.empty();
}

bool Parser::Exist(std::string_view name) const {
  return values_.find(name) != values_.end();
}

std::optional<int32_t> Parser::GetInt(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end())
    return std::nullopt;
  // get_if gives null when the variant holds another type, so asking for the wrong type yields
  // nullopt instead of an exception.
  if (auto* v = std::get_if<int32_t>(&it->second))
    return *v;
  return std::nullopt;
}

std::optional<uint64_t> Parser::GetUint64(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end())
    return std::nullopt;
  if (auto* v = std::get_if<uint64_t>(&it->second))
    return *v;
  return std::nullopt;
}

std::optional<std::string> Parser::GetString(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end())
    return std::nullopt;
  if (auto* v = std::get_if<std::string>(&it->second))
    return *v;
  return std::nullopt;
}

}  // namespace cmdline
