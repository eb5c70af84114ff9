/*
 * Checks the strict readers for sign-in lists, token files and context snapshots, including the
 * exact wording and position of their refusals. A record may be an object with named members or an
 * array in declared order, and the tests cover both. Columns count from 1 and point at the last
 * character read when the fault was noticed, so editing an input usually shifts the expected
 * number.
 */
#include "server/api/client_records.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::server::api {
namespace {

// Members without the surrounding braces, so that a test can append more before closing the
// object. It is 84 characters long, which enters into a column expected below.
constexpr char kSignin[] =
    R"("origin":"https://team.example","user_id":"u","name":"N","role":"viewer","token":"t")";

// The first entry repeats an unknown key with values of two types, and both are ignored. The
// second is positional: origin, user id, name, role, token, remembered. Left out, as in the first,
// remembered reads as false. White space after the list is allowed.
TEST(ClientRecordsTest, SigninsRead) {
  auto list = read_signins(std::string("[{") + kSignin + R"(,"label":1,"label":[2]},)" +
                           R"(["o","u2","M","admin","t2",true]] )" + "\n");
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].origin, "https://team.example");
  EXPECT_FALSE((*list)[0].remembered);
  EXPECT_EQ((*list)[1].user_id, "u2");
  EXPECT_TRUE((*list)[1].remembered);
  // Files of this version leave the token out; those of earlier ones hold it.
  auto tokenless =
      read_signins(R"([{"origin":"o","user_id":"u","name":"N","role":"r","remembered":true}])");
  ASSERT_TRUE(tokenless.has_value()) << tokenless.error().to_string();
  EXPECT_EQ((*tokenless)[0].token, "");
  EXPECT_TRUE((*tokenless)[0].remembered);
  auto empty = read_signins("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ClientRecordsTest, RefusalsCarryTheirPosition) {
  struct Case {
    std::string text;
    const char* error;
  };
  // For the first case, two brackets and 84 characters of members end at column 86, the comma and
  // key with its colon reach 100, and null ends at 104. A token may be missing, yet null for it is
  // refused. Too short an array is reported at its closing bracket, but a seventh element where it
  // starts, at column 29.
  const Case cases[] = {
      {std::string("[{") + kSignin + R"(,"remembered":null}])",
       "invalid type: null, expected a boolean at line 1 column 104"},
      {R"([{"user_id":"u","name":"N","role":"r"}])", "missing field `origin` at line 1 column 38"},
      {R"([{"origin":"o","user_id":"u","name":"N","role":"r","token":null}])",
       "invalid type: null, expected a string at line 1 column 63"},
      {R"([["o","u","N"]])",
       "invalid length 3, expected struct Account with 6 elements at line 1 column 14"},
      {R"([["o","u","N","r","t",false,1]])", "trailing characters at line 1 column 29"},
      {"[]\n x", "trailing characters at line 2 column 2"},
  };
  for (const auto& c : cases) {
    auto r = read_signins(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

// Other members, such as schema_version and user, are ignored, so a fuller credential file serves
// as a token file. A repeated token is refused at the end of its second key, column 20, before the
// second value is read.
TEST(ClientRecordsTest, TokenFiles) {
  auto credential = read_token_file(
      R"({"schema_version":1,"user":{"id":"i","name":"n","role":"admin"},"token":"tp_x"})");
  ASSERT_TRUE(credential.has_value());
  EXPECT_EQ(credential->token, "tp_x");
  auto array = read_token_file(R"(["tp_y"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->token, "tp_y");

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "missing field `token` at line 1 column 2"},
      {R"({"token":"a","token":"b"})", "duplicate field `token` at line 1 column 20"},
      {"[]", "invalid length 0, expected struct TokenFile with 1 element at line 1 column 2"},
      {"\"tp\"", "invalid type: string \"tp\", expected struct TokenFile at line 1 column 4"},
      {R"({"token":"a"} {})", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = read_token_file(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

// In the object form workflow_id and context_revision may be left out. In the array form they hold
// places three and four, so null has to stand in for them and four elements are still too few.
// Unknown keys are ignored in the snapshot itself but refused inside a message. A revision may be
// negative but not written as 7.0.
TEST(ClientRecordsTest, ContextSnapshots) {
  auto bare = read_context_snapshot(
      R"({"system":"s","messages":[{"role":"user","content":"hi"}],"context_truncated":false,"x":1})");
  ASSERT_TRUE(bare.has_value()) << bare.error().to_string();
  EXPECT_FALSE(bare->workflow_id.has_value());
  EXPECT_FALSE(bare->context_revision.has_value());
  ASSERT_EQ(bare->messages.size(), 1u);
  EXPECT_EQ(bare->messages[0].content, "hi");
  auto full = read_context_snapshot(R"(["s",[],"w",-5,true])");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->context_revision, -5);
  EXPECT_TRUE(full->messages.empty());

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"system":"s","messages":[]})", "missing field `context_truncated` at line 1 column 28"},
      {R"({"system":"s","messages":[],"context_revision":7.0,"context_truncated":true})",
       "invalid type: floating point `7.0`, expected i64 at line 1 column 50"},
      {R"({"system":"s","messages":[{"role":"r","content":"c","name":"n"}],"context_truncated":true})",
       "unknown field `name`, expected `role` or `content` at line 1 column 58"},
      {R"(["s",[],null,null])",
       "invalid length 4, expected struct ContextSnapshot with 5 elements at line 1 column 18"},
      {R"({"system":"s","messages":[["r"]],"context_truncated":true})",
       "invalid length 1, expected struct ProviderMessage with 2 elements at line 1 column 31"},
  };
  for (const auto& c : cases) {
    auto r = read_context_snapshot(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tallyport::server::api
