/*
 * Turns fields into tagged bytes and back. The writer appends to one growing string, with no check
 * that structures are closed or lists filled. The reader walks the input once with a single
 * position, recursing for structures, maps and lists, and builds a tree of values. It checks each
 * length against the bytes left before using it, and the first error ends the whole decode, so
 * callers get a complete tree or nothing.
 */
#include "pharox_sdk/src/report/struct_codec.h"

#include <limits>

namespace pharox {

namespace {

// Bounds the recursion of the reader, and so its stack use. Top-level values are at depth 0 and a
// value at depth 17 is refused.
constexpr int kMaxDepth = 16;
// Every decoded value costs far more memory than the byte or two that carries it, so a long
// input of tiny elements is bounded by count rather than by its size. A frame (65,535 bytes)
// cannot carry more values than this.
constexpr size_t kMaxValues = 65536;

// Writes the low `bytes` bytes of the value, highest first: 300 in two bytes gives 01 2C. A
// negative number cast to uint64_t keeps its two's complement bytes, so -1 in one byte gives FF.
void PutBigEndian(std::string* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads from a view, so the caller's bytes must stay alive while it runs. `pos_` never passes the
// end, which keeps `data_.size() - pos_` from wrapping. After a false return the position and the
// output may be half advanced and must be dropped.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool AtEnd() const { return pos_ >= data_.size(); }

  // The low four bits hold the type and the high four the tag. A high half of 15 means the real
  // tag is in the next byte: F1 C8 is type 1, tag 200. The type is not checked here; ReadValue
  // refuses unknown ones.
  bool ReadHead(uint8_t* tag, FieldType* type) {
    uint8_t b;
    if (!ReadByte(&b))
      return false;
    *type = static_cast<FieldType>(b & 0x0F);
    *tag = b >> 4;
    if (*tag == 15 && !ReadByte(tag))
      return false;
    return true;
  }

  bool ReadValue(FieldType type, int depth, StructValue* out) {
    // A container counts as a value as well as its elements, so a list of 65,536 zeros makes
    // 65,537 values and fails.
    if (depth > kMaxDepth || ++values_ > kMaxValues)
      return false;
    switch (type) {
      case FieldType::kZero:
      case FieldType::kInt8:
      case FieldType::kInt16:
      case FieldType::kInt32:
      case FieldType::kInt64:
        out->kind = StructValue::Kind::kInt;
        return ReadIntPayload(type, &out->integer);
      case FieldType::kString1:
      case FieldType::kString4:
        return ReadString(type, out);
      case FieldType::kMap:
      case FieldType::kList:
        return ReadContainer(type, depth, out);
      case FieldType::kStructBegin:
        out->kind = StructValue::Kind::kStruct;
        return ReadFields(depth + 1, /*until_end_head=*/true, out);
      case FieldType::kBytes:
        return ReadBytes(out);
      // Besides unknown codes, this catches a structure end that turns up as a list or map
      // element.
      default:
        return false;
    }
  }

  // Fields until the input ends (top level) or until a structure-end head.
  bool ReadFields(int depth, bool until_end_head, StructValue* out) {
    while (true) {
      // Running out of input is the normal end at the top level but an error inside a structure;
      // for a structure-end head it is the other way round.
      if (AtEnd())
        return !until_end_head;
      uint8_t tag;
      FieldType type;
      if (!ReadHead(&tag, &type))
        return false;
      if (type == FieldType::kStructEnd)
        return until_end_head;
      StructValue value;
      if (!ReadValue(type, depth, &value))
        return false;
      // Repeated tags are all kept in order; Field() later returns the first.
      out->fields.push_back({tag, std::move(value)});
    }
  }

 private:
  bool ReadByte(uint8_t* b) {
    if (pos_ >= data_.size())
      return false;
    *b = static_cast<uint8_t>(data_[pos_++]);
    return true;
  }

  bool ReadBigEndian(int bytes, uint64_t* value) {
    // Comparing with the bytes left, rather than adding to `pos_`, cannot overflow.
    if (data_.size() - pos_ < static_cast<size_t>(bytes))
      return false;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v = (v << 8) | static_cast<uint8_t>(data_[pos_++]);
    *value = v;
    return true;
  }

  // The casts to signed types of the same width restore the sign: the byte FF becomes -1, and FF
  // 7F becomes -129.
  bool ReadIntPayload(FieldType type, int64_t* value) {
    uint64_t raw = 0;
    switch (type) {
      case FieldType::kZero:
        *value = 0;
        return true;
      case FieldType::kInt8:
        if (!ReadBigEndian(1, &raw))
          return false;
        *value = static_cast<int8_t>(raw);
        return true;
      case FieldType::kInt16:
        if (!ReadBigEndian(2, &raw))
          return false;
        *value = static_cast<int16_t>(raw);
        return true;
      case FieldType::kInt32:
        if (!ReadBigEndian(4, &raw))
          return false;
        *value = static_cast<int32_t>(raw);
        return true;
      case FieldType::kInt64:
        if (!ReadBigEndian(8, &raw))
          return false;
        *value = static_cast<int64_t>(raw);
        return true;
      default:
        return false;
    }
  }

  // An integer field with tag 0 (element counts and byte-list lengths).
  bool ReadCount(size_t* count) {
    uint8_t tag;
    FieldType type;
    int64_t value;
    if (!ReadHead(&tag, &type) || tag != 0 || !ReadIntPayload(type, &value))
      return false;
    // An element takes at least one byte, so a count above the bytes left must be false. Refusing
    // it here also keeps the doubling for maps in ReadContainer from overflowing.
    if (value < 0 || static_cast<uint64_t>(value) > data_.size() - pos_)
      return false;
    *count = static_cast<size_t>(value);
    return true;
  }

  bool ReadString(FieldType type, StructValue* out) {
    uint64_t length;
    if (!ReadBigEndian(type == FieldType::kString1 ? 1 : 4, &length))
      return false;
    // substr() would quietly shorten a string that is too long, and `pos_` would then move past
    // the end.
    if (length > data_.size() - pos_)
      return false;
    out->kind = StructValue::Kind::kString;
    out->text.assign(data_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  // After the outer head comes an inner head that must be kInt8 with tag 0, then the length as an
  // integer field, then the raw bytes.
  bool ReadBytes(StructValue* out) {
    uint8_t tag;
    FieldType type;
    size_t length;
    if (!ReadHead(&tag, &type) || type != FieldType::kInt8 || tag != 0)
      return false;
    if (!ReadCount(&length))
      return false;
    out->kind = StructValue::Kind::kBytes;
    out->text.assign(data_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  bool ReadContainer(FieldType type, int depth, StructValue* out) {
    size_t count;
    if (!ReadCount(&count))
      return false;
    const bool is_map = type == FieldType::kMap;
    out->kind = is_map ? StructValue::Kind::kMap : StructValue::Kind::kList;
    // A map of n entries is 2n items, with tag 0 on keys and tag 1 on values; list elements all
    // carry tag 0. A wrong tag fails the decode.
    for (size_t i = 0; i < count * (is_map ? 2 : 1); ++i) {
      uint8_t tag;
      FieldType item_type;
      if (!ReadHead(&tag, &item_type))
        return false;
      if (tag != (is_map ? i % 2 : 0))
        return false;
      StructValue item;
      if (!ReadValue(item_type, depth + 1, &item))
        return false;
      out->items.push_back(std::move(item));
    }
    return true;
  }

  std::string_view data_;
  size_t pos_ = 0;
  size_t values_ = 0;
};

}  // namespace

// Tags up to 14 share the byte with the type; 15 and above need a second byte. With kInt8, tag 14
// gives E0 and tag 15 gives F0 0F.
void StructWriter::WriteHead(uint8_t tag, FieldType type) {
  const uint8_t t = static_cast<uint8_t>(type);
  if (tag < 15) {
    data_.push_back(static_cast<char>((tag << 4) | t));
  } else {
    data_.push_back(static_cast<char>(0xF0 | t));
    data_.push_back(static_cast<char>(tag));
  }
}

// The ranges are signed because the reader extends the sign: 128 does not fit kInt8 and goes out
// as 00 80 in kInt16. Zero has no payload at all.
void StructWriter::WriteInt(uint8_t tag, int64_t value) {
  if (value == 0) {
    WriteHead(tag, FieldType::kZero);
  } else if (value >= std::numeric_limits<int8_t>::min() &&
             value <= std::numeric_limits<int8_t>::max()) {
    WriteHead(tag, FieldType::kInt8);
    PutBigEndian(&data_, static_cast<uint64_t>(value), 1);
  } else if (value >= std::numeric_limits<int16_t>::min() &&
             value <= std::numeric_limits<int16_t>::max()) {
    WriteHead(tag, FieldType::kInt16);
    PutBigEndian(&data_, static_cast<uint64_t>(value), 2);
  } else if (value >= std::numeric_limits<int32_t>::min() &&
             value <= std::numeric_limits<int32_t>::max()) {
    WriteHead(tag, FieldType::kInt32);
    PutBigEndian(&data_, static_cast<uint64_t>(value), 4);
  } else {
    WriteHead(tag, FieldType::kInt64);
    PutBigEndian(&data_, static_cast<uint64_t>(value), 8);
  }
}

void StructWriter::WriteString(uint8_t tag, std::string_view value) {
  // 255 bytes is the longest string with a one-byte length; 256 is written with the length 00 00
  // 01 00.
  if (value.size() < 256) {
    WriteHead(tag, FieldType::kString1);
    PutBigEndian(&data_, value.size(), 1);
  } else {
    WriteHead(tag, FieldType::kString4);
    PutBigEndian(&data_, value.size(), 4);
  }
  data_.append(value);
}

void StructWriter::WriteStringMap(uint8_t tag, const StringMap& map) {
  WriteHead(tag, FieldType::kMap);
  WriteInt(0, static_cast<int64_t>(map.size()));
  // The map iterates in key order, so equal maps produce equal bytes.
  for (const auto& [key, value] : map) {
    WriteString(0, key);
    WriteString(1, value);
  }
}

void StructWriter::WriteBytes(uint8_t tag, std::string_view bytes) {
  WriteHead(tag, FieldType::kBytes);
  WriteHead(0, FieldType::kInt8);
  WriteInt(0, static_cast<int64_t>(bytes.size()));
  data_.append(bytes);
}

// The count is written up front and not checked later. With too few elements after it, a reader
// would take the fields that follow as elements.
void StructWriter::BeginList(uint8_t tag, size_t count) {
  WriteHead(tag, FieldType::kList);
  WriteInt(0, static_cast<int64_t>(count));
}

// The pointer refers into `fields`, so it lasts only as long as this value is kept unchanged.
const StructValue* StructValue::Field(uint8_t tag) const {
  for (const auto& [t, value] : fields) {
    if (t == tag)
      return &value;
  }
  return nullptr;
}

std::optional<StringMap> StructValue::AsStringMap() const {
  if (kind != Kind::kMap)
    return std::nullopt;
  StringMap map;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].kind != Kind::kString || items[i + 1].kind != Kind::kString)
      return std::nullopt;
    // When a key occurs twice on the wire, the later value replaces the earlier one.
    map[items[i].text] = items[i + 1].text;
  }
  return map;
}

// Empty input is valid and gives a structure without fields.
std::optional<StructValue> DecodeFields(std::string_view data) {
  Reader reader(data);
  StructValue top;
  top.kind = StructValue::Kind::kStruct;
  if (!reader.ReadFields(0, /*until_end_head=*/false, &top))
    return std::nullopt;
  return top;
}

}  // namespace pharox
