/*
 * Builds and searches in-memory JSON values and words them for error messages. Inserting or
 * appending turns a null value into a container on first use. describe() chooses the wording by
 * the type held and leaves doubles and strings to describe_double and describe_string.
 */
#include "base/json/value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/text.h"
namespace tallyport::base::json {

// Throws std::bad_variant_access when the value is neither null nor an object. A missing key is
// added holding null, so a mere lookup belongs in find().
Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  auto& obj = as_object();
  auto it = obj.find(key);
  if (it == obj.end()) it = obj.emplace(std::string(key), Value{}).first;
  return it->second;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = as_object();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

void Value::push_back(Value v) {
  if (is_null()) data_ = Array{};
  as_array().push_back(std::move(v));
}

// Takes the shortest scientific digits that read back as `d` and places the point by the exponent:
// 1500 is 1.5e+03, so 15 gains two zeros and ".0"; 0.0015 is 1.5e-03, so two zeros go between "0."
// and 15.
std::string describe_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars accepts a minus but no plus, so a plus is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  if (exp >= 0) {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : echoed_text(s)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string Value::describe() const {
  switch (type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::u64:
      return fmt::format("integer `{}`", as_u64());
    case Type::i64:
      return fmt::format("integer `{}`", as_i64());
    case Type::f64:
      return fmt::format("floating point `{}`", describe_double(as_f64()));
    case Type::string:
      return describe_string(as_string());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
  }
  // The cases cover each Type, so only a variant left valueless by a throwing assignment gets
  // here.
  return "";
}

}  // namespace tallyport::base::json
