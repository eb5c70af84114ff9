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
      {"tlpt_" + hex, true},
      {"tlpt_" + std::string(96, 'F'), true},  // no made token has these, but the form allows it
      {"tlpt_" + std::string(48, '0') + std::string(48, '9'), true},
      {"tlpt_" + hex.substr(1), false},
      {"tlpt_" + hex + "a", false},
      {"TLPT_" + hex, false},
      {"tlpt-" + hex, false},
      {"tlpu_" + hex, false},
      {"tlpt_" + hex.substr(1) + "g", false},
      {"tlpt_" + hex.substr(1) + " ", false},
      {"tlyp_" + hex, false},  // the prefix of earlier servers: such tokens no longer sign in
  };
  for (const auto& c : cases) EXPECT_EQ(has_access_token_form(c.token), c.accepted) << c.token;
}

}  // namespace
}  // namespace tallyport::server::api
