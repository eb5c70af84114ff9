/*
 * Runs user_data_directory over a table of environments and account directories, and checks the
 * path it builds or the error it gives when nothing yields a directory. Both lookups are passed in
 * as callbacks, so the cases need no change to the process environment.
 */
#include "desktop_main/desktop_main.h"

#include <gtest/gtest.h>

#include <map>

#include "support/test_support.h"

namespace tallyport::desktop_main {
namespace {

TEST(UserDataDirectoryTest, FollowsXdgDataHomeThenHomeThenTheAccount) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<std::string> account;
    std::string expected;  // empty: no directory
  };
  // A relative XDG_DATA_HOME and an empty HOME are passed over as if unset, so the second case
  // falls to HOME and the third to the account.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/a"}}, "/acct", "/xdg/tallyport"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/a"}},
       "/acct",
       "/home/a/.local/share/tallyport"},
      {{{"HOME", ""}}, "/acct", "/acct/.local/share/tallyport"},
      {{}, "/acct", "/acct/.local/share/tallyport"},
      {{}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto variable = [&](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    auto result = user_data_directory(variable, [&] { return c.account; });
    if (c.expected.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), "Cannot determine the user data directory");
    } else {
      ASSERT_OK(result);
      EXPECT_EQ(result->string(), c.expected);
    }
  }
}

}  // namespace
}  // namespace tallyport::desktop_main
