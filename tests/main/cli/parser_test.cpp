#include "main/cli/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/cli/cli_test_support.h"

namespace tallyport::main::cli {
namespace {

enum class Colour { red, green };

CommandNode tree() {
  return CommandNode("tool")
      .version("1.0")
      .arg(Argument::option("root_dir", ValueParser::path()).global())
      .subcommand(
          CommandNode("run")
              .arg(Argument::positional("files", ValueParser::path()).one_or_more())
              .arg(Argument::option("output", ValueParser::path()).short_name('o'))
              .arg(Argument::flag("quiet"))
              .arg(Argument::option("colour", ValueParser::choice(typeid(Colour), {"red", "green"}))
                       .default_value("green"))
              .arg(Argument::option("count", ValueParser::count()).default_value("3")));
}

ArgMatches matches(std::vector<std::string> args) {
  args.insert(args.begin(), "tool");
  auto outcome = parse_args(tree(), args);
  if (auto* exit = std::get_if<Exit>(&outcome)) {
    ADD_FAILURE() << exit->text;
    return {};
  }
  return std::move(std::get<ArgMatches>(outcome));
}

TEST(ParserTest, ShortOptionTakesItsValueAttachedOrNext) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"run", "-o", "out"}, {"run", "-oout"}, {"run", "-o=out"}, {"run", "--output=out"}}) {
    auto top = matches(args);
    auto run = top.remove_subcommand();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->first, "run");
    EXPECT_EQ(run->second.remove_one<std::filesystem::path>("output"),
              std::filesystem::path("out"));
  }
}

TEST(ParserTest, MatchesHoldDefaultsFlagsAndTypedChoices) {
  auto top = matches({"run", "a", "b", "--root-dir", "/r"});
  EXPECT_EQ(top.remove_one<std::filesystem::path>("root_dir"), std::filesystem::path("/r"));
  auto run = top.remove_subcommand();
  ASSERT_TRUE(run.has_value());
  ArgMatches& m = run->second;
  EXPECT_EQ(m.remove_many<std::filesystem::path>("files"),
            (std::vector<std::filesystem::path>{"a", "b"}));
  EXPECT_EQ(m.remove_one<bool>("quiet"), false);
  EXPECT_EQ(m.remove_one<Colour>("colour"), Colour::green);
  EXPECT_EQ(m.remove_one<std::uint64_t>("count"), 3u);
  EXPECT_EQ(m.remove_one<std::filesystem::path>("output"), std::nullopt);
  // Taken out once; a second read finds nothing.
  EXPECT_EQ(m.remove_one<std::uint64_t>("count"), std::nullopt);
  EXPECT_EQ(m.remove_one<std::string>("undeclared"), std::nullopt);
}

TEST(ParserTest, ReadingAnotherKindIsAProgramDefect) {
  auto top = matches({"run", "a"});
  auto run = top.remove_subcommand();
  ASSERT_TRUE(run.has_value());
  EXPECT_THROW(run->second.remove_one<std::string>("files"), std::logic_error);
  EXPECT_THROW(run->second.remove_one<Stream>("colour"), std::logic_error);
}

TEST(ParserTest, ShortFlagsClusterAndVersionComesFromTheRoot) {
  auto outcome = parse_args(tree(), {"tool", "-V"});
  ASSERT_TRUE(std::holds_alternative<Exit>(outcome));
  EXPECT_EQ(std::get<Exit>(outcome), (Exit{"tool 1.0\n", Stream::standard_output, 0}));

  // Without subcommands or positional arguments, a word is an unknown subcommand.
  auto word = parse_args(tree(), {"tool", "run", "a", "-o"});
  ASSERT_TRUE(std::holds_alternative<Exit>(word));
  EXPECT_EQ(std::get<Exit>(word).status, 2);
}

}  // namespace
}  // namespace tallyport::main::cli
