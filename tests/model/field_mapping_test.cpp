/*
 * Checks how a FieldMapping is read from JSON and written back. Reading takes two routes that must
 * agree on results: straight from the text with from_json_bytes, and through a parsed
 * base::json::Value with read_json_value. Each input table is run through both, and the error
 * texts differ because only the text route knows a line and column. Writing is checked in compact,
 * pretty and value form, where the value form orders its keys differently.
 */
#include "model/field_mapping.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "support/test_support.h"

namespace tallyport::model {
namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot be used in a
// function that returns a value. On a parse failure the test is marked failed and a default Value
// is handed back, so the caller carries on without dereferencing an empty result.
base::json::Value parse_value(std::string_view text) {
  JsonReader r(text);
  auto v = r.read_value();
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : base::json::Value();
}

// Turns a result into one comparable string. A success becomes "<ok>", so a case that should fail
// but reads shows up as a plain text mismatch instead of a call to error() on a good result.
template <typename R>
std::string outcome(const R& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

// Object members are matched by name, so the second case reads with its keys out of order. Array
// elements are matched by position in the order value_field, type_field, fixed_kind: ["ioc"] fills
// the first and leaves the other two unset, and a null holds a place open, as in
// ["ioc",null,"md5"].
TEST(FieldMappingTest, ReadsObjectAndArrayForms) {
  const struct {
    const char* input;
    FieldMapping expected;
  } cases[] = {
      {R"({"value_field":"ioc","fixed_kind":"ipv4"})", {"ioc", std::nullopt, IndicatorKind::ipv4}},
      {R"({"fixed_kind":null,"type_field":"t","value_field":"v"})", {"v", "t", std::nullopt}},
      // Both or neither set, and blank fields, read; validation refuses them later.
      {R"({"value_field":"","type_field":"","fixed_kind":"sha512"})",
       {"", "", IndicatorKind::sha512}},
      {R"(["ioc"])", {"ioc", std::nullopt, std::nullopt}},
      {R"(["ioc","type"])", {"ioc", "type", std::nullopt}},
      {R"(["ioc",null,"md5"])", {"ioc", std::nullopt, IndicatorKind::md5}},
  };
  for (const auto& c : cases) {
    auto text = from_json_bytes<FieldMapping>(c.input);
    ASSERT_TRUE(text.has_value()) << c.input << ": " << text.error().to_string();
    EXPECT_EQ(*text, c.expected) << c.input;
    // The same input goes through the parsed value and must give the same mapping as the text
    // route.
    auto value = read_json_value<FieldMapping>(parse_value(c.input));
    ASSERT_TRUE(value.has_value()) << c.input << ": " << value.error().to_string();
    EXPECT_EQ(*value, c.expected) << c.input;
  }
}

// Columns count from 1 and point at the last character consumed when the fault is noticed. In
// {"type_field":"t"} that is the closing brace at column 18; for an unknown or repeated key it is
// the key's closing quote. Surplus array elements are worded differently: the text route stops at
// the fourth element, column 16, while the value route already knows the full length, 4.
TEST(FieldMappingTest, ReaderFailuresOnBothRoads) {
  const std::string keys = "one of `value_field`, `type_field`, `fixed_kind`";
  const std::string kinds =
      "one of `ipv4`, `ipv6`, `domain`, `url`, `email`, `md5`, `sha1`, `sha256`, `sha512`";
  const struct {
    const char* input;
    std::string text_error;
    std::string value_error;  // empty: the parsed value reads (a repeated key keeps the last)
  } cases[] = {
      {"[]", "invalid length 0, expected struct FieldMapping with 3 elements at line 1 column 2",
       "invalid length 0, expected struct FieldMapping with 3 elements"},
      {R"(["a",null,null,1])", "trailing characters at line 1 column 16",
       "invalid length 4, expected fewer elements in array"},
      {R"({"value_field":"a","extra":null})",
       "unknown field `extra`, expected " + keys + " at line 1 column 26",
       "unknown field `extra`, expected " + keys},
      {R"({"value_field":"a","value_field":"a"})",
       "duplicate field `value_field` at line 1 column 32", ""},
      {R"({"type_field":"t"})", "missing field `value_field` at line 1 column 18",
       "missing field `value_field`"},
      {R"({"fixed_kind":"IPv4","value_field":"a"})",
       "unknown variant `IPv4`, expected " + kinds + " at line 1 column 20",
       "unknown variant `IPv4`, expected " + kinds},
      {R"({"value_field":null})", "invalid type: null, expected a string at line 1 column 19",
       "invalid type: null, expected a string"},
      {R"("ioc")", "invalid type: string \"ioc\", expected struct FieldMapping at line 1 column 5",
       "invalid type: string \"ioc\", expected struct FieldMapping"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(from_json_bytes<FieldMapping>(c.input)), c.text_error) << c.input;
    // An empty value_error stands for success and is mapped to the string outcome() gives for a
    // good result.
    const std::string value_error = c.value_error.empty() ? "<ok>" : c.value_error;
    EXPECT_EQ(outcome(read_json_value<FieldMapping>(parse_value(c.input))), value_error) << c.input;
  }
}

TEST(FieldMappingTest, WritesEveryKeyInDeclarationOrder) {
  const FieldMapping m{"ioc", std::nullopt, IndicatorKind::ipv4};
  EXPECT_EQ(to_compact(m), R"({"value_field":"ioc","type_field":null,"fixed_kind":"ipv4"})");
  EXPECT_EQ(
      to_pretty(m),
      "{\n  \"value_field\": \"ioc\",\n  \"type_field\": null,\n  \"fixed_kind\": \"ipv4\"\n}");
  // The value form sorts members by key, so fixed_kind comes first here although the direct writer
  // puts value_field first. Unset members are written as null in both forms, not dropped.
  EXPECT_EQ(base::json::to_compact(to_json_value(m)),
            R"({"fixed_kind":"ipv4","type_field":null,"value_field":"ioc"})");
  const FieldMapping typed{"v", "t", std::nullopt};
  EXPECT_EQ(to_compact(typed), R"({"value_field":"v","type_field":"t","fixed_kind":null})");
}

}  // namespace
}  // namespace tallyport::model
