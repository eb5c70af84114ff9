#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallyport::base::json {

// An in-memory JSON value. Objects keep each key once, ordered by unsigned byte order of
// their keys; inserting a key that is present replaces its value.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Type : unsigned char { null, boolean, u64, i64, f64, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::uint64_t u) : data_(u) {}
  Value(std::uint32_t u) : data_(std::uint64_t{u}) {}
  Value(int i) {
    if (i >= 0) {
      data_ = static_cast<std::uint64_t>(i);
    } else {
      data_ = static_cast<std::int64_t>(i);
    }
  }
  // Negative whole numbers are stored as i64, others as u64, as a reader would.
  static Value integer(std::int64_t i) {
    Value v;
    if (i >= 0) {
      v.data_ = static_cast<std::uint64_t>(i);
    } else {
      v.data_ = i;
    }
    return v;
  }
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_u64() const { return type() == Type::u64; }
  bool is_i64() const { return type() == Type::i64; }
  bool is_f64() const { return type() == Type::f64; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Object helpers: inserting into null makes it an object.
  Value& operator[](std::string_view key);
  const Value* find(std::string_view key) const;
  void set(std::string_view key, Value v) { (*this)[key] = std::move(v); }
  // Array helper: appending to null makes it an array.
  void push_back(Value v);

  bool operator==(const Value& other) const = default;

  // How a value is named in "invalid type" and "invalid value" messages.
  std::string describe() const;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
};

// "floating point" text of a double in plain decimal notation, with ".0" when integral.
std::string describe_double(double d);
// `string "..."` with quote and backslash escaped.
std::string describe_string(std::string_view s);

}  // namespace tallyport::base::json
