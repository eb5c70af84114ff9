#pragma once

#include <bitset>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/value.h"

namespace tallyport::base::json {

// How a member of a record may stand in a document. Required members must be present
// and not null; optional ones read absent or null as none; defaulted ones read absent as
// their default and refuse null; nullable ones read null as none and may be absent from
// an object, but hold their position in the array form like required ones. Absent
// optional, defaulted and nullable members keep whatever the record was initialised with.
enum class Presence : unsigned char { required, optional, defaulted, nullable };

// Whether the array form must reach this member's position.
constexpr bool needs_position(Presence p) {
  return p == Presence::required || p == Presence::nullable;
}

struct MemberSpec {
  std::string_view key;
  Presence presence;
};

// The declared form of a record: its name (for "struct {name}"), its members in
// declaration order, and whether undeclared keys are refused or skipped.
struct RecordShape {
  std::string_view name;
  std::span<const MemberSpec> members;
  bool refuse_unknown = false;

  std::size_t find(std::string_view key) const {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key == key) return i;
    }
    return npos;
  }
  // Documents mostly hold members in declaration order: try `hint` first.
  std::size_t find(std::string_view key, std::size_t hint) const {
    if (hint < members.size() && members[hint].key == key) return hint;
    return find(key);
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

inline JsonReadError at_key(JsonReadError e, std::string_view key) {
  e.prepend_key(key);
  return e;
}
inline JsonReadError at_index(JsonReadError e, std::size_t index) {
  e.prepend_index(index);
  return e;
}

std::string unknown_field_message(const RecordShape& shape, std::string_view key);

// Value-road member readers; their errors carry no position.
JsonReadError value_invalid_type(const Value& v, std::string_view expected);
JsonResult<std::string> value_read_string(Value&& v, std::string_view expected = "a string");
JsonResult<std::optional<std::string>> value_read_optional_string(
    Value&& v, std::string_view expected = "a string");
JsonResult<std::uint64_t> value_read_unsigned(Value&& v, std::string_view expected,
                                              std::uint64_t max);
JsonResult<std::int64_t> value_read_signed(Value&& v, std::string_view expected, std::int64_t min,
                                           std::int64_t max);
JsonResult<double> value_read_double(Value&& v, std::string_view expected = "f64");
JsonResult<bool> value_read_bool(Value&& v, std::string_view expected = "a boolean");
JsonResult<std::size_t> value_read_enum(Value&& v, const std::string_view* texts, std::size_t n);

// Reads one record at the reader's position in object or array form. `read_member(i,
// reader)` reads the value of member `i` (in declaration order) and returns JsonStatus.
template <typename F>
JsonStatus read_record(JsonReader& r, const RecordShape& shape, F&& read_member) {
  const int c = r.peek_ws();
  if (c < 0) return r.error_peek("EOF while parsing a value");
  if (c != '{' && c != '[') return r.invalid_type(struct_expected(shape.name));
  if (auto s = r.enter(); !s) return s;
  r.eat();
  JsonStatus inner;
  if (c == '{') {
    std::bitset<64> seen;
    bool first = true;
    std::size_t hint = 0;
    for (;;) {
      std::string_view key;
      std::size_t index = hint;
      if (hint < shape.members.size() && r.next_key_is(first, shape.members[hint].key)) {
        key = shape.members[hint].key;
      } else {
        auto more = r.next_key(first, key);
        if (!more) {
          inner = std::move(more).error();
          break;
        }
        if (!*more) {
          for (std::size_t i = 0; i < shape.members.size(); ++i) {
            if (!seen[i] && shape.members[i].presence == Presence::required) {
              inner = member_error("missing field `" + std::string(shape.members[i].key) + "`");
              break;
            }
          }
          break;
        }
        index = shape.find(key, hint);
      }
      if (index == RecordShape::npos) {
        if (shape.refuse_unknown) {
          JsonReadError e = r.error_here(unknown_field_message(shape, key), FailureClass::member);
          e.path = std::string(key);
          inner = std::move(e);
          break;
        }
        std::string skipped(key);
        if (auto s = r.colon(); !s) {
          inner = std::move(s).error();
          break;
        }
        if (auto s = r.skip_value(); !s) {
          inner = at_key(std::move(s).error(), skipped);
          break;
        }
        continue;
      }
      if (seen[index]) {
        inner = member_error("duplicate field `" + std::string(key) + "`");
        break;
      }
      seen[index] = true;
      hint = index + 1;
      if (auto s = r.colon(); !s) {
        inner = std::move(s).error();
        break;
      }
      if (JsonStatus s = read_member(index, r); !s) {
        inner = at_key(std::move(s).error(), shape.members[index].key);
        break;
      }
    }
    r.leave();
    JsonStatus end = r.end_object();
    if (!inner) return r.place(std::move(inner).error());
    return end;
  }
  bool first = true;
  for (std::size_t i = 0; i < shape.members.size(); ++i) {
    auto more = r.next_element(first);
    if (!more) {
      inner = std::move(more).error();
      break;
    }
    if (!*more) {
      if (needs_position(shape.members[i].presence)) {
        inner = member_error("invalid length " + std::to_string(i) + ", expected " +
                             struct_length_expected(shape.name, shape.members.size()));
        break;
      }
      continue;
    }
    if (JsonStatus s = read_member(i, r); !s) {
      inner = at_index(std::move(s).error(), i);
      break;
    }
  }
  r.leave();
  JsonStatus end = r.end_array();
  if (!inner) return r.place(std::move(inner).error());
  return end;
}

// Reads a whole document: the record, then nothing but white space.
template <typename F>
JsonStatus read_document(JsonReader& r, const RecordShape& shape, F&& read_member) {
  if (auto s = read_record(r, shape, read_member); !s) return s;
  return r.finish();
}

// The value road. Errors carry no position.

// Reads a record out of an object (members in key order) or an array (in declaration
// order). `read_member(i, Value&&)` consumes the member's value and returns JsonStatus.
template <typename F>
JsonStatus read_record_value(Value&& v, const RecordShape& shape, F&& read_member) {
  if (v.is_object()) {
    std::bitset<64> seen;
    for (auto& [key, member] : v.as_object()) {
      const std::size_t index = shape.find(key);
      if (index == RecordShape::npos) {
        if (shape.refuse_unknown) {
          return at_key(member_error(unknown_field_message(shape, key)), key);
        }
        continue;
      }
      seen[index] = true;
      if (JsonStatus s = read_member(index, std::move(member)); !s) {
        return at_key(std::move(s).error(), key);
      }
    }
    for (std::size_t i = 0; i < shape.members.size(); ++i) {
      if (!seen[i] && shape.members[i].presence == Presence::required) {
        return member_error("missing field `" + std::string(shape.members[i].key) + "`");
      }
    }
    return {};
  }
  if (v.is_array()) {
    auto& items = v.as_array();
    for (std::size_t i = 0; i < shape.members.size(); ++i) {
      if (i >= items.size()) {
        if (needs_position(shape.members[i].presence)) {
          return member_error("invalid length " + std::to_string(i) + ", expected " +
                              struct_length_expected(shape.name, shape.members.size()));
        }
        continue;
      }
      if (JsonStatus s = read_member(i, std::move(items[i])); !s) {
        return at_index(std::move(s).error(), i);
      }
    }
    if (items.size() > shape.members.size()) {
      return member_error("invalid length " + std::to_string(items.size()) +
                          ", expected fewer elements in array");
    }
    return {};
  }
  return value_invalid_type(v, struct_expected(shape.name));
}

template <typename Texts>
JsonResult<std::size_t> value_read_enum(Value&& v, const Texts& texts) {
  return value_read_enum(std::move(v), texts.data(), texts.size());
}

template <typename F>
JsonStatus value_read_list(Value&& v, F&& read_element, std::string_view expected = "a sequence") {
  if (!v.is_array()) return value_invalid_type(v, expected);
  auto& items = v.as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (JsonStatus s = read_element(std::move(items[i])); !s) {
      return at_index(std::move(s).error(), i);
    }
  }
  return {};
}

}  // namespace tallyport::base::json
