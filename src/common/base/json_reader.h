#pragma once
// JSON reading that never throws. Texts from files, the registry, peers and servers are often
// empty or broken; that is an ordinary outcome, and a throw would also reach the crash logger's
// hook on every C++ throw. Failures come back as nullopt with the text nlohmann's throwing calls
// would have carried, so log lines keep their wording.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace base {

// Deepest nesting of arrays and objects a document from outside may have. Dumping, copying and
// comparing values recurse, so a deeper document could overflow a thread's stack later on.
constexpr size_t kMaxJsonDepth = 256;

// Strict parse (one value, nothing after it, no comments). On failure *error (when given) holds
// the parser's message, e.g. "[json.exception.parse_error.101] parse error at line 1, ...".
// A document nested deeper than kMaxJsonDepth fails as well.
std::optional<nlohmann::json> ParseJson(std::string_view text, std::string* error = nullptr);
std::optional<nlohmann::ordered_json> ParseOrderedJson(std::string_view text,
                                                       std::string* error = nullptr);

namespace json_internal {

template <typename T, typename Json>
bool Convertible(const Json& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.is_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v.is_boolean();
  } else if constexpr (std::is_same_v<T, typename Json::number_integer_t> ||
                       std::is_same_v<T, typename Json::number_unsigned_t> ||
                       std::is_same_v<T, typename Json::number_float_t>) {
    return v.is_number();
  } else {
    static_assert(std::is_arithmetic_v<T>, "JsonAs reads texts, booleans, numbers and values");
    // nlohmann's other arithmetic conversions also take a boolean.
    return v.is_number() || v.is_boolean();
  }
}

template <typename T>
constexpr const char* TypeWord() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else
    return "number";
}

// Whether the number `v` (or boolean) has a value in T's range once a float is truncated; a plain
// get<T>() wraps or has undefined behaviour outside it.
template <typename T, typename Json>
bool InRange(const Json& v) {
  if constexpr (std::is_same_v<T, bool> || !std::is_arithmetic_v<T>) {
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number_float())
      return true;
    const double d = v.template get<double>();
    return !std::isfinite(d) ||
           (d >= std::numeric_limits<T>::lowest() && d <= std::numeric_limits<T>::max());
  } else {
    if (v.is_boolean())
      return true;
    if (v.is_number_unsigned())
      return v.template get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (v.is_number_integer()) {
      const int64_t n = v.template get<int64_t>();
      if (n < 0)
        return std::is_signed_v<T> && n >= static_cast<int64_t>(std::numeric_limits<T>::min());
      return static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    }
    const double d = std::trunc(v.template get<double>());
    // max + 1 is a power of two and exact as a double, where max itself may not be.
    constexpr double kLimit =
        std::is_signed_v<T> ? -static_cast<double>(std::numeric_limits<T>::min())
                            : 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2) + 1.0);
    return std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
           d < kLimit;
  }
}

}  // namespace json_internal

// `v` as T with nlohmann's own conversion rules (a number for an integer, truncation of floats,
// a boolean only for bool), or nullopt with get<T>()'s message when the types do not fit. Numbers
// outside T's range (after truncation) are refused as well, never wrapped.
template <typename T, typename Json>
std::optional<T> JsonAs(const Json& v, std::string* error = nullptr) {
  if (json_internal::Convertible<T>(v)) {
    if (json_internal::InRange<T>(v))
      return v.template get<T>();
    if (error) {
      *error = Json::out_of_range::create(406, "number " + v.dump() + " is out of range", nullptr)
                   .what();
    }
    return std::nullopt;
  }
  if (error) {
    *error = Json::type_error::create(302,
                                      std::string("type must be ") + json_internal::TypeWord<T>() +
                                          ", but is " + v.type_name(),
                                      nullptr)
                 .what();
  }
  return std::nullopt;
}

// For readers that already parse with nlohmann's throwing calls: get<T>() that throws
// out_of_range (406) instead of wrapping a number outside T's range.
template <typename T, typename Json>
T JsonGet(const Json& v) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    if (v.is_number() && !json_internal::InRange<T>(v))
      throw Json::out_of_range::create(406, "number " + v.dump() + " is out of range", &v);
  }
  return v.template get<T>();
}

// The member `key` of the object `j`, not copied; nullptr with at()'s message when `j` is not an
// object or has no such member.
template <typename Json>
const Json* FindJsonMember(const Json& j, std::string_view key, std::string* error = nullptr) {
  if (!j.is_object()) {
    if (error) {
      *error = Json::type_error::create(304, std::string("cannot use at() with ") + j.type_name(),
                                        nullptr)
                   .what();
    }
    return nullptr;
  }
  auto it = j.find(key);
  if (it == j.end()) {
    if (error) {
      *error = Json::out_of_range::create(403, "key '" + std::string(key) + "' not found", nullptr)
                   .what();
    }
    return nullptr;
  }
  return &*it;
}

// The member `key` of the object `j` as T; nullopt with at()'s or get<T>()'s message when `j`
// is not an object, has no such member, or the member has another type.
template <typename T, typename Json>
std::optional<T> JsonMember(const Json& j, std::string_view key, std::string* error = nullptr) {
  const Json* member = FindJsonMember(j, key, error);
  if (!member)
    return std::nullopt;
  return JsonAs<T>(*member, error);
}

}  // namespace base
