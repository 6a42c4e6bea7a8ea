#include "src/common/base/json_reader.h"

namespace base {

namespace {

// Sees the events of a second, failing parse only to keep its error message: the message is
// built as an exception object that is handed over, not thrown.
template <typename Json>
class ErrorMessage final : public nlohmann::json_sax<Json> {
  using Sax = nlohmann::json_sax<Json>;

 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(typename Sax::number_integer_t) override { return true; }
  bool number_unsigned(typename Sax::number_unsigned_t) override { return true; }
  bool number_float(typename Sax::number_float_t, const typename Sax::string_t&) override {
    return true;
  }
  bool string(typename Sax::string_t&) override { return true; }
  bool binary(typename Sax::binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(typename Sax::string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const typename Json::exception& ex) override {
    message_ = ex.what();
    return false;
  }

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Whether arrays and objects nest deeper than kMaxJsonDepth, brackets inside strings not counted.
// Unbalanced texts are left to the parser.
bool TooDeep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

template <typename Json>
std::optional<Json> Parse(std::string_view text, std::string* error) {
  if (TooDeep(text)) {
    if (error) {
      *error = Json::out_of_range::create(
                   407, "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr)
                   .what();
    }
    return std::nullopt;
  }
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_discarded())
    return j;
  if (error) {
    // Failures are the rare path; parsing twice there keeps the common path at one pass.
    ErrorMessage<Json> sax;
    Json::sax_parse(text.begin(), text.end(), &sax);
    *error = sax.message();
  }
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> ParseJson(std::string_view text, std::string* error) {
  return Parse<nlohmann::json>(text, error);
}

std::optional<nlohmann::ordered_json> ParseOrderedJson(std::string_view text, std::string* error) {
  return Parse<nlohmann::ordered_json>(text, error);
}

}  // namespace base
