/*
 * Turns TAXII 2.1 response bodies into bundle text and compares the whole result, id included,
 * with fixed text, then checks the exact error for bodies without a usable objects array.
 */
#include "collection/taxii_bundle.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::collection {
namespace {

using tallyport::testing::ErrorText;

TEST(TaxiiBundleTest, BundleSortsMembersAndTakesItsIdFromTheBody) {
  const std::string body =
      R"({"objects":[{"type":"indicator","id":"indicator--1","b":1,"a":[{"z":1,"y":2}]}],)"
      R"("more":false})";
  // sha256sum of the body: 6d8b0f7a56acab59512979c29b6ad3fb...; byte 6 0xab becomes 0x5b,
  // byte 8 0x51 becomes 0x91.
  const std::string expected = R"({
  "id": "bundle--6d8b0f7a-56ac-5b59-9129-79c29b6ad3fb",
  "objects": [
    {
      "a": [
        {
          "y": 2,
          "z": 1
        }
      ],
      "b": 1,
      "id": "indicator--1",
      "type": "indicator"
    }
  ],
  "type": "bundle"
})";
  // Only the objects array is carried over; "more" is dropped. The id is the first 16 digest bytes
  // with the UUID version nibble set to 5 and the top two bits of byte 8 set to 10: 0x51 is
  // 01010001, so it becomes 10010001, 0x91.
  auto bundle = taxii_bundle(body);
  ASSERT_OK(bundle);
  EXPECT_EQ(*bundle, expected);
  EXPECT_EQ(taxii_bundle_id(body), taxii_bundle_id(std::string(body)));
  // A trailing space means nothing to JSON, yet it changes the id, because the raw body bytes are
  // hashed.
  EXPECT_NE(taxii_bundle_id(body), taxii_bundle_id(body + " "));
}

TEST(TaxiiBundleTest, AnswersWithoutAnObjectsArrayAreRefused) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"({"objects":{}})", "TAXII 2.1 response must contain an objects array"},
      {R"([{"objects":[]}])", "TAXII 2.1 response must contain an objects array"},
      {R"({"more":true})", "TAXII 2.1 response must contain an objects array"},
      {"", "TAXII response is not JSON: EOF while parsing a value at line 1 column 0"},
      {"{} {}", "TAXII response is not JSON: trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(taxii_bundle(c.body)), c.error) << c.body;
  EXPECT_OK(taxii_bundle(R"({"objects":[]})"));
}

}  // namespace
}  // namespace tallyport::collection
