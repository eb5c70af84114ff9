/*
 * Checks the review profile: its default contents, its digest, and how it and its warning lists
 * are read and written. The digest is the SHA-256 of the compact form, so the exact bytes of that
 * form matter, and golden sizes guard them. Absent members of a profile fall back to the default
 * profile, while nested records follow their own rules on what may be missing. Round trips through
 * compact text, pretty text and the parsed value must give back an equal profile.
 */
#include "model/profile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/digest.h"
#include "support/test_support.h"

namespace tallyport::model {
namespace {

// Any change to a default value, a member name, the member order or the escaping that alters the
// compact bytes changes the digest and fails here.
TEST(ProfileTest, DefaultProfileGoldenBytes) {
  const Profile p = Profile::default_profile();
  std::string compact;
  profile_write_compact(p, compact);
  EXPECT_EQ(compact.size(), 459u);
  EXPECT_EQ(p.digest(), "589b9b6fae61954127ac6619faba313ce7868d19f75ced9ce876e67f1c8e1319");
  // Hashing the written bytes independently ties digest() to the compact writer, so the two cannot
  // drift apart.
  EXPECT_EQ(base::sha256_hex(compact), p.digest());
  // 730 bytes in 44 lines: 43 line feeds, the document writer adds the last one.
  const std::string pretty = to_pretty(p);
  EXPECT_EQ(pretty.size(), 730u);
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 43);
  EXPECT_NE(pretty.find("\"warning_lists\": [],\n"), std::string::npos);
  EXPECT_EQ(to_compact(ExportSettings::default_settings()).size(), 221u);
}

TEST(ProfileTest, ReadsDefaultsForAbsentMembers) {
  // Giving the name "Standard review" must leave the profile equal to the default, which pins that
  // default name.
  for (const char* text : {"{}", "[]", R"({"name":"Standard review"})"}) {
    auto p = from_json_bytes<Profile>(text);
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    EXPECT_EQ(*p, Profile::default_profile()) << text;
  }
  // A one-element array sets only the first position, schema_version. The reader accepts 2 as it
  // stands and does not limit the version to the default.
  auto v2 = from_json_bytes<Profile>("[2]");
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->schema_version, 2u);
  auto value = read_json_value<Profile>(base::json::Value(base::json::Value::Object{}));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, Profile::default_profile());
}

// Keys and variant names are matched by exact case, so Id, Defang and Hostname are refused. An
// absent export is defaulted as a whole, but once it is given, both defang and columns are
// required: {"export":{"defang":true}} fails at column 25, the inner closing brace. The word
// hostname is a valid warning list type yet not a valid entry in allowed_types. The long array
// holds the eight members and then a ninth element at column 38.
TEST(ProfileTest, ReaderFailures) {
  const std::string keys =
      "one of `schema_version`, `id`, `name`, `allowed_types`, `warning_lists`, "
      "`require_reason_for_warnings`, `require_all_reviewed`, `export`";
  const struct {
    const char* input;
    std::string error;
  } cases[] = {
      {R"({"Id":"x"})", "unknown field `Id`, expected " + keys + " at line 1 column 5"},
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {R"({"schema_version":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
      {R"({"export":null})",
       "invalid type: null, expected struct ExportSettings at line 1 column 14"},
      {R"({"export":{"defang":true}})", "missing field `columns` at line 1 column 25"},
      {R"({"export":{"Defang":true}})",
       "unknown field `Defang`, expected `defang` or `columns` at line 1 column 19"},
      {R"({"export":[false]})",
       "invalid length 1, expected struct ExportSettings with 2 elements at line 1 column 17"},
      {R"({"allowed_types":["ipv4","hostname"]})",
       "unknown variant `hostname`, expected one of `ipv4`, `ipv6`, `domain`, `url`, `email`, "
       "`md5`, `sha1`, `sha256`, `sha512` at line 1 column 35"},
      {"[1,\"a\",\"b\",[],[],true,true,[true,[]],9]", "trailing characters at line 1 column 38"},
      {R"({"warning_lists":[{}]})", "missing field `name` at line 1 column 20"},
      {R"({"warning_lists":[[]]})",
       "invalid length 0, expected struct WarningList with 5 elements at line 1 column 20"},
      {R"({"warning_lists":[{"name":"x","type":"Hostname"}]})",
       "unknown variant `Hostname`, expected one of `string`, `hostname`, `cidr`, `substring` at "
       "line 1 column 47"},
      {R"({"warning_lists":[{"name":"x","description":null}]})",
       "invalid type: null, expected a string at line 1 column 48"},
  };
  for (const auto& c : cases) {
    auto p = from_json_bytes<Profile>(c.input);
    EXPECT_EQ(p ? std::string("<ok>") : p.error().to_string(), c.error) << c.input;
  }
}

// In object form only name is required. The default type is string, and an unset version is
// written as null.
TEST(ProfileTest, WarningListFormsAndDefaults) {
  auto wl = from_json_bytes<WarningList>(R"({"name":"x"})");
  ASSERT_TRUE(wl.has_value());
  std::string compact;
  warning_list_write_compact(*wl, compact);
  EXPECT_EQ(compact, R"({"name":"x","version":null,"description":"","type":"string","list":[]})");
  // The type may be given as a name or as an object whose single key is the name with a null
  // value; it is written back as the plain name. The version can be any JSON value, and its object
  // keys come out sorted, so b before a in the input becomes a before b. Repeated and blank list
  // entries are kept, hence three elements.
  auto obj = from_json_bytes<WarningList>(
      R"({"name":"x","version":{"b":1,"a":2},"type":{"hostname":null},"list":["a","a",""]})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->type, ListKind::Hostname);
  EXPECT_EQ(obj->list.size(), 3u);
  EXPECT_EQ(
      to_compact(*obj),
      R"({"name":"x","version":{"a":2,"b":1},"description":"","type":"hostname","list":["a","a",""]})");
  EXPECT_EQ(
      base::json::to_compact(to_json_value(*obj)),
      R"({"description":"","list":["a","a",""],"name":"x","type":"hostname","version":{"a":2,"b":1}})");
  // A WarningList has five positions, so six elements are one too many. The value route reports
  // the whole length.
  base::json::Value six(
      base::json::Value::Array{"n", nullptr, "", "string", base::json::Value::Array{}, 1});
  auto long_array = read_json_value<WarningList>(std::move(six));
  ASSERT_FALSE(long_array.has_value());
  EXPECT_EQ(long_array.error().to_string(), "invalid length 6, expected fewer elements in array");
}

TEST(ProfileTest, RoundTripsThroughEveryForm) {
  Profile p;
  // The name mixes a control character, a two-byte UTF-8 letter and a slash, to cover both escaped
  // and raw output.
  p.name = "n\x01\xC3\xA9/";
  // The repeated kind must survive reading, so allowed_types behaves as a list and not as a set.
  p.allowed_types = {IndicatorKind::url, IndicatorKind::url};
  WarningList wl;
  wl.name = "corp";
  wl.type = ListKind::Cidr;
  wl.list = {"10.0.0.0/8"};
  wl.version = 3;
  p.warning_lists.push_back(wl);
  const std::string compact = to_compact(p);
  EXPECT_NE(compact.find("\"n\\u0001\xC3\xA9/\""), std::string::npos);
  auto a = from_json_bytes<Profile>(compact);
  auto b = from_json_text<Profile>(to_pretty(p));
  auto c = read_json_value<Profile>(to_json_value(p));
  // Stops before the dereferences below if any of the three reads failed.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, p);
  EXPECT_EQ(*b, p);
  EXPECT_EQ(*c, p);
  // Equal structs are not enough: writing the reread profile must give the same bytes, or its
  // digest would change after a save and load.
  EXPECT_EQ(to_compact(*a), compact);
  // rfind with start 0 can match only at the beginning, so a result of 0 means the text starts
  // with this key. Key order in the value form puts allowed_types first, ahead of schema_version.
  EXPECT_EQ(base::json::to_compact(to_json_value(p)).rfind("{\"allowed_types\"", 0), 0u);
}

}  // namespace
}  // namespace tallyport::model
