/*
 * Runs the request validators over accepted and refused inputs: canonical UUIDs, workflow IDs,
 * indicator IDs and chat text. Accepted and refused values sit on both sides of each length limit,
 * and refusals of IDs are compared with the whole error, so the wording is part of what is
 * checked.
 */
#include "server/collaboration/request_checks.h"

#include <string>

#include "support/test_support.h"

namespace tallyport::server {
namespace {

TEST(RequestChecksTest, OnlyTheCanonicalFormOfANonNilUuidPasses) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0f8fad5b-d9cb-169f-a165-70867728950e", true},  // any version
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {"00000000-0000-0000-0000-000000000000", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The second argument is the label that opens the error message, here "Session ID must be
    // ...".
    auto checked = require_canonical_uuid(c.text, "Session ID");
    EXPECT_EQ(checked.has_value(), c.accepted) << c.text;
    if (!checked) {
      EXPECT_EQ(checked.error(),
                api::ApiError::invalid_request("Session ID must be a canonical non-empty UUID."));
    }
  }
}

TEST(RequestChecksTest, WorkflowAndIndicatorIds) {
  EXPECT_OK(require_workflow_id(std::string(128, 'a')));
  EXPECT_OK(require_workflow_id("Team-1.alpha_2"));
  // 128 characters is the longest accepted ID. The last entry is a letter outside ASCII, encoded
  // in two UTF-8 bytes, and is refused like the slash and the space.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a/b"),
                                 std::string("a b"), std::string("\xC3\xA9")}) {
    EXPECT_EQ(require_workflow_id(bad).error(),
              api::ApiError::invalid_request("The workflow ID is invalid."))
        << bad;
  }
  EXPECT_OK(require_indicator_id(std::string(64, 'A')));
  EXPECT_OK(require_indicator_id(std::string(64, 'f')));
  // The first two miss the required 64 characters by one; the third has the right length but ends
  // in a letter that is not a hex digit.
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    EXPECT_EQ(require_indicator_id(bad).error(),
              api::ApiError::invalid_request("The indicator ID is invalid."));
  }
}

TEST(RequestChecksTest, ChatTextIsTrimmedThenLimitedInCharactersBytesAndControls) {
  // Trimming also removes the non-ASCII blanks U+0085 and U+3000, while the newline inside the
  // text stays.
  EXPECT_EQ(trim_chat_text("\xC2\x85 \t hello\nworld \xE3\x80\x80"), "hello\nworld");
  const std::string four_byte = "\xF0\x9F\x98\x80";  // U+1F600
  // 4000 characters of four bytes each make 16,000 bytes and still pass, whereas 4001 one-byte
  // characters fail, so the 4000 limit counts characters and not bytes.
  std::string longest;
  for (int i = 0; i < 4000; ++i) longest += four_byte;
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"a", true},
      {std::string(4000, 'x'), true},
      {std::string(4001, 'x'), false},
      {longest, true},  // 16,000 bytes
      {longest + "x", false},
      {"", false},
      {"tab\tline\nreturn\r", true},
      {"vertical\vtab", false},
      {"form\ffeed", false},
      {"next\xC2\x85line", false},
      {"del\x7F", false},
      {"c1\xC2\x9F", false},
  };
  // Tab, newline and carriage return are the control characters accepted here. U+0085 is refused
  // inside a text even though trimming strips it from the ends.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_chat_text(c.text), c.valid) << c.text.substr(0, 20);
  }
}

}  // namespace
}  // namespace tallyport::server
