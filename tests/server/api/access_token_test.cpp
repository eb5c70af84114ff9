#include "server/api/access_token.h"

#include <string>

#include "support/test_support.h"

namespace tallyport::server::api {
namespace {

TEST(AccessTokenTest, FormNeedsPrefixUnderscoreAndNinetySixHexDigits) {
  const std::string hex(96, 'a');
  const struct {
    std::string token;
    bool accepted;
  } cases[] = {
      {"tlyp_" + hex, true},
      {"tlyp_" + std::string(96, 'F'), true},  // no made token has these, but the form allows it
      {"tlyp_" + std::string(48, '0') + std::string(48, '9'), true},
      {"tlyp_" + hex.substr(1), false},
      {"tlyp_" + hex + "a", false},
      {"TLYP_" + hex, false},
      {"tlyp-" + hex, false},
      {"tlyq_" + hex, false},
      {"tlyp_" + hex.substr(1) + "g", false},
      {"tlyp_" + hex.substr(1) + " ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_access_token_form(c.token), c.accepted) << c.token;
}

}  // namespace
}  // namespace tallyport::server::api
