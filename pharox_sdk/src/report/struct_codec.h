#pragma once
// The tagged structure encoding of upload packages: every field is a head (tag and type) followed
// by its payload; integers take the smallest form that holds them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pharox {

enum class FieldType : uint8_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kString1 = 6,
  kString4 = 7,
  kMap = 8,
  kList = 9,
  kStructBegin = 10,
  kStructEnd = 11,
  kZero = 12,
  kBytes = 13,
};

using StringMap = std::map<std::string, std::string>;

class StructWriter {
 public:
  void WriteHead(uint8_t tag, FieldType type);
  void WriteInt(uint8_t tag, int64_t value);
  void WriteBool(uint8_t tag, bool value) { WriteInt(tag, value ? 1 : 0); }
  void WriteString(uint8_t tag, std::string_view value);
  void WriteStringMap(uint8_t tag, const StringMap& map);
  void WriteBytes(uint8_t tag, std::string_view bytes);
  // A structure field: BeginStruct, its fields, EndStruct.
  void BeginStruct(uint8_t tag) { WriteHead(tag, FieldType::kStructBegin); }
  void EndStruct() { WriteHead(0, FieldType::kStructEnd); }
  // A list field whose elements the caller writes with tag 0 after this call.
  void BeginList(uint8_t tag, size_t count);

  const std::string& data() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  std::string data_;
};

// A decoded field value. Maps keep their entries in wire order as (key, value) pairs in `items`
// (even index: key, odd index: value); lists keep their elements in `items`; structures keep
// their fields in `fields`.
struct StructField;

struct StructValue {
  enum class Kind { kInt, kString, kBytes, kMap, kList, kStruct };
  Kind kind = Kind::kInt;
  int64_t integer = 0;
  std::string text;  // kString and kBytes
  std::vector<StructValue> items;
  std::vector<StructField> fields;  // a pair would need the value type complete here

  // Field of a structure by tag; nullptr when absent.
  const StructValue* Field(uint8_t tag) const;
  // A map of strings to strings; nullopt when the value is not one.
  std::optional<StringMap> AsStringMap() const;
};

struct StructField {
  uint8_t tag = 0;
  StructValue value;
};

// Decodes a sequence of fields (a top-level package or a structure's body) until the input ends.
// nullopt when the bytes are malformed, nest too deeply or hold more than 65,536 values.
std::optional<StructValue> DecodeFields(std::string_view data);

}  // namespace pharox
