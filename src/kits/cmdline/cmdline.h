#pragma once
// Option parser for "--name=value" and "--name value". Every option takes a value; errors are
// collected, never thrown at the caller.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cmdline {

enum class Type { kInt, kUint64, kString };

class Parser {
 public:
  // Registers an option; registration order is kept for listing.
  void Add(std::string name, Type type, std::string description = "");

  // Parses argv[1..argc). May be called once; returns true when no error was collected.
  bool Parse(int argc, const char* const* argv);
  bool Parse(const std::vector<std::string>& args);  // args without the program name

  // Given with a readable value (a later occurrence overwrites an earlier one; an occurrence
  // whose value cannot be read as the option's type counts as not given).
  bool Exist(std::string_view name) const;
  std::optional<int32_t> GetInt(std::string_view name) const;
  std::optional<uint64_t> GetUint64(std::string_view name) const;
  std::optional<std::string> GetString(std::string_view name) const;

  const std::vector<std::string>& errors() const { return errors_; }

  static std::optional<int32_t> ReadInt(std::string_view text);
  static std::optional<uint64_t> ReadUint64(std::string_view text);

 private:
  using Value = std::variant<int32_t, uint64_t, std::string>;
  struct Option {
    std::string name;
    Type type;
    std::string description;
  };
  const Option* Find(std::string_view name) const;
  void Assign(const Option& option, std::string_view text);

  std::vector<Option> options_;
  std::map<std::string, Value, std::less<>> values_;
  std::vector<std::string> errors_;
};

}  // namespace cmdline
