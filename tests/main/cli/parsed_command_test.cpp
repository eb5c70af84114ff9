/*
 * Checks how command lines become typed commands and what a refused line prints. Most tests are
 * tables: a row's words go through parse and parse_cli, then parse_ok takes out the command or
 * parsed_exit the refusal, and the result is compared as a whole with the expected value or text.
 * Rows for accepted lines also check that each family's dispatch table stands in the order of the
 * command's variant. The last test skips parse_cli and hands hand-built matches to the reader, to
 * see that missing entries come back as errors.
 */
#include "main/cli/parsed_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/case_commands.h"
#include "main/cli/cli_test_support.h"
#include "main/cli/declared_commands.h"
#include "main/deploy_command.h"
#include "main/feed_command.h"
#include "main/history_commands.h"
#include "main/profile_commands.h"
#include "main/workflow_command.h"

namespace tallyport::main::cli {
namespace {

// The program name is given here as a full path, while the expected usage lines say plain
// "tallyport", so the tables also show that the directory does not reach the messages.
std::variant<Cli, Exit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/tallyport");
  return parse_cli(args);
}

// Brackets around each word keep empty words and blanks visible in a failure message: {"scan", ""}
// reads " [scan] []".
std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += " [" + arg + "]";
  return out;
}

// Takes the command out of a line that has to be accepted. Both ways to fail are recorded without
// stopping, as gtest's fatal assertions need a function returning void, and an empty Command is
// returned so that the remaining rows of a table still run.
Command parse_ok(const std::vector<std::string>& args) {
  auto outcome = parse(args);
  if (auto* exit = std::get_if<Exit>(&outcome)) {
    ADD_FAILURE() << describe(args) << " was refused: " << exit->text;
    return {};
  }
  const Cli& cli = std::get<Cli>(outcome);
  // An accepted line may hold no command at all, as when only --data-dir is given, so the optional
  // is tested before it is dereferenced.
  if (!cli.command) {
    ADD_FAILURE() << describe(args) << " gave no command";
    return {};
  }
  return *cli.command;
}

// The counterpart of parse_ok for lines that have to end the program, whether by a refusal, a help
// page or the version.
Exit parsed_exit(const std::vector<std::string>& args) {
  auto outcome = parse(args);
  if (auto* exit = std::get_if<Exit>(&outcome)) return *exit;
  ADD_FAILURE() << describe(args) << " was accepted";
  return {};
}

// Refusals share the stream and the status, so the tables need only the text. It has to be the
// full text, with the closing hint added by the caller.
Exit usage_error(std::string text) { return Exit{std::move(text), Stream::standard_error, 2}; }

// This is a plain char pointer, so one side of each + has to be a std::string already. That is why
// some expected texts below are wrapped in std::string(...).
constexpr const char* kMore = "\n\nFor more information, try '--help'.\n";

// The names of the rows that the dispatch picks for `command` by its alternatives: the
// command's, then its subcommand's for a family.
std::string rows_of(const Command& command) {
  // The variant's index is used directly as the row number, so declared_commands() needs one row
  // per alternative in the same order. A parsed `case show c1` gives "case" here and " show" from
  // the family's table below.
  std::string names(declared_commands()[command.value.index()].name);
  // The lambda is generic because each family has its own type and its own table. std::get_if
  // gives null for the alternatives the variant does not hold, so at most one of the calls below
  // adds a name, and a command outside the families keeps its single word.
  const auto add = [&](const auto* family, auto rows) {
    if (family != nullptr) names += " " + std::string(rows[family->command.value.index()].name);
  };
  add(std::get_if<Command::Case>(&command.value), case_subcommands());
  add(std::get_if<Command::Profile>(&command.value), profile_subcommands());
  add(std::get_if<Command::Workflow>(&command.value), workflow_subcommands());
  add(std::get_if<Command::Feed>(&command.value), feed_subcommands());
  add(std::get_if<Command::Deploy>(&command.value), deploy_subcommands());
  add(std::get_if<Command::History>(&command.value), history_subcommands());
  return names;
}

// One command line per subcommand with every argument given, short names where declared:
// the tree and the reader must agree on every id and kind.
TEST(ParsedCommandTest, EverySubcommandReadsEveryArgument) {
  // ::1 has its only set bit in the last of the eight groups. The text form needs brackets,
  // "[::1]:9000", to tell the port from the address.
  base::Ipv6Address v6_loopback;
  v6_loopback.groups[7] = 1;
  const SocketAddress v6{v6_loopback, 9000};

  // `args` leaves out the program name, which parse adds. `expected` is filled by position, in the
  // order the command's fields are declared and not in the order of the words.
  struct Case {
    std::vector<std::string> args;
    Command expected;
  };
  // Some rows shuffle the words on purpose. `scan` has its inputs "a" and "b" apart with options
  // between them and still collects both in order, and `case reuse` gives --to before --from, yet
  // the fields come out as "a", "b". The input "feed=a=b.csv" stays one text, since the reader
  // does not split it at the equals signs.
  const std::vector<Case> cases = {
      {{"gui", "--review", "r.json", "--screenshot", "s.png"}, {Command::Gui{"r.json", "s.png"}}},
      {{"scan", "a", "--title", "T", "-o", "out", "--warning-list", "w1", "b", "--refang"},
       {Command::Scan{{"a", "b"}, Path("out"), "T", {"w1"}, true}}},
      {{"decide", "r", "--id", "i1", "--value", "v1", "--all", "--decision", "exclude", "--reason",
        "why", "-o", "o"},
       {Command::Decide{"r", {{"i1"}, {"v1"}, true, DecisionChoice::exclude, "why", Path("o")}}}},
      {{"export", "r", "-o", "o", "--format", "html", "--all", "--custom"},
       {Command::Export{"r", "o", ExportFormat::html, true, true}}},
      {{"case", "list"}, {Command::Case{{CaseCommand::List{}}}}},
      {{"case", "create", "Acme", "--profile", "p"},
       {Command::Case{{CaseCommand::Create{"Acme", "p"}}}}},
      {{"case", "import", "c1", "x", "y", "--title", "T"},
       {Command::Case{{CaseCommand::Import{"c1", {"x", "y"}, "T"}}}}},
      {{"case", "show", "c1"}, {Command::Case{{CaseCommand::Show{"c1"}}}}},
      {{"case", "save-review", "c1", "r.json"},
       {Command::Case{{CaseCommand::SaveReview{"c1", "r.json"}}}}},
      {{"case", "export", "c1", "--review-id", "r1", "--output", "o", "--format", "json", "--all"},
       {Command::Case{{CaseCommand::Export{"c1", "r1", "o", ExportFormat::json, true}}}}},
      {{"case", "diff", "c1", "--from", "a", "--to", "b"},
       {Command::Case{{CaseCommand::Diff{"c1", "a", "b"}}}}},
      {{"case", "reuse", "c1", "--to", "b", "--from", "a"},
       {Command::Case{{CaseCommand::Reuse{"c1", "a", "b"}}}}},
      {{"case", "publish", "c1", "--review-id", "r1", "-o", "b.zip"},
       {Command::Case{{CaseCommand::Publish{"c1", "r1", "b.zip"}}}}},
      {{"profile", "list"}, {Command::Profile{{ProfileCommand::List{}}}}},
      {{"profile", "export", "p1", "-o", "p.json"},
       {Command::Profile{{ProfileCommand::Export{"p1", "p.json"}}}}},
      {{"profile", "save", "p.json"}, {Command::Profile{{ProfileCommand::Save{"p.json"}}}}},
      {{"batch", "a", "b", "--profile", "p", "-o", "d"}, {Command::Batch{{"a", "b"}, "p", "d"}}},
      {{"serve", "--bind", "[::1]:9000", "--public-origin", "https://x.example",
        "--bootstrap-token-file", "t"},
       {Command::Serve{v6, "https://x.example", Path("t")}}},
      {{"server-backup", "-o", "b.sqlite3"}, {Command::ServerBackup{"b.sqlite3"}}},
      {{"feed", "pull", "--server", "https://s", "--workflow", "w", "--token-file", "t",
        "--previous", "p", "-o", "o", "--as-of", "2024-01-01T00:00:00Z", "--ca-certificate", "ca"},
       {Command::Feed{{FeedCommand::Pull{"https://s", "w", "t", Path("p"), "o",
                                         "2024-01-01T00:00:00Z", Path("ca")}}}}},
      {{"workflow", "init", "--id", "wf", "--name", "Daily", "--client", "acme", "-o", "wf.json",
        "--local-publication"},
       {Command::Workflow{{WorkflowCommand::Init{"wf", "Daily", "acme", "wf.json", true}}}}},
      {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=a=b.csv", "--input",
        "notes=n.txt", "--previous", "p.json", "--baseline", "r.zip", "--as-of",
        "2026-03-01T08:00:00Z", "-o", "run.json"},
       {Command::Workflow{{WorkflowCommand::Prepare{"wf.json",
                                                    {"feed=a=b.csv", "notes=n.txt"},
                                                    Path("p.json"),
                                                    Path("r.zip"),
                                                    "2026-03-01T08:00:00Z",
                                                    "run.json"}}}}},
      {{"workflow", "decide", "run.json", "--id", "i1", "--value", "v1", "--all", "--decision",
        "needs-review", "--reason", "why", "-o", "o"},
       {Command::Workflow{{WorkflowCommand::Decide{
           "run.json", {{"i1"}, {"v1"}, true, DecisionChoice::needs_review, "why", Path("o")}}}}}},
      {{"workflow", "renew", "run.json", "--id", "a", "--id", "b", "--reason", "r", "--as-of",
        "2026-03-02T00:00:00Z", "-o", "o"},
       {Command::Workflow{{WorkflowCommand::Renew{
           "run.json", {"a", "b"}, "r", "2026-03-02T00:00:00Z", Path("o")}}}}},
      {{"workflow", "validate", "run.json"},
       {Command::Workflow{{WorkflowCommand::Validate{"run.json"}}}}},
      {{"workflow", "inspect", "run.json"},
       {Command::Workflow{{WorkflowCommand::Inspect{"run.json"}}}}},
      {{"workflow", "export", "run.json", "-o", "o.html", "--format", "html", "--all"},
       {Command::Workflow{
           {WorkflowCommand::Export{"run.json", "o.html", ExportFormat::html, true}}}}},
      {{"workflow", "publish", "run.json", "--expected-digest", "d", "-o", "p.zip"},
       {Command::Workflow{{WorkflowCommand::Publish{"run.json", "d", "p.zip"}}}}},
      {{"enrich", "r", "-o", "o", "--consent-external", "--max", "7"},
       {Command::Enrich{"r", "o", true, 7}}},
      {{"brief", "r", "--reputation", "rep", "--agent-prompt", "-o", "o"},
       {Command::Brief{"r", Path("rep"), true, "o"}}},
      {{"deploy", "plan", "--snapshot", "s", "--target", "elastic", "--destination", "d", "-o",
        "o"},
       {Command::Deploy{{DeployCommand::Plan{"s", DeploymentTarget::elastic, "d", "o"}}}}},
      {{"deploy", "apply", "--plan", "p", "--confirm", "c", "--receipt", "r"},
       {Command::Deploy{{DeployCommand::Apply{"p", "c", "r"}}}}},
      {{"deploy", "rollback", "--receipt", "r", "--confirm", "c"},
       {Command::Deploy{{DeployCommand::Rollback{"r", "c"}}}}},
      {{"collect", "--config", "c", "--output-dir", "d", "--state", "s"},
       {Command::Collect{"c", "d", "s"}}},
      {{"priority", "r", "--rules", "w.json", "--limit", "3", "-o", "o"},
       {Command::Priority{"r", Path("w.json"), 3, Path("o")}}},
      {{"history", "record", "r", "--investigation", "inv"},
       {Command::History{{HistoryCommand::Record{"r", "inv"}}}}},
      {{"history", "find", "ipv4", "10.0.0.1", "--limit", "5"},
       {Command::History{{HistoryCommand::Find{"ipv4", "10.0.0.1", 5}}}}},
      {{"history", "list", "--limit", "9"}, {Command::History{{HistoryCommand::List{9}}}}},
      {{"history", "forget", "r1"}, {Command::History{{HistoryCommand::Forget{"r1"}}}}},
      {{"data-dir"}, {Command::DataDir{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ok(c.args), c.expected) << describe(c.args);
    // Every row stands at its alternative's place, or the command would run another's handler.
    const std::string rows = rows_of(c.expected);
    // A name without a blank is a command of its own and is compared with the first word; a
    // family's name is compared with the first two. This only works because each row starts with
    // its command words, so an option such as --data-dir must not be put in front.
    EXPECT_EQ(rows, rows.find(' ') == std::string::npos ? c.args[0] : c.args[0] + " " + c.args[1])
        << describe(c.args);
  }
}

TEST(ParsedCommandTest, DefaultsFlagsAndListsWhenAbsent) {
  // The address `serve` listens on when --bind is absent: this machine only, on port 4783.
  const SocketAddress loopback{base::Ipv4Address::from_octets(127, 0, 0, 1), 4783};

  struct Case {
    std::vector<std::string> args;
    Command expected;
  };
  // Each row gives just the required arguments, or little more, so the expected values show the
  // defaults: the titles "IOC review" and "New import", the profile "default", the format csv, 25
  // for --max and 100 for --limit. Empty braces stand for options that have no default. `workflow
  // decide` without --id, --value or --all is accepted too, so an empty selection is not the
  // parser's to refuse.
  const std::vector<Case> cases = {
      {{"gui"}, {Command::Gui{}}},
      {{"scan", "a"}, {Command::Scan{{"a"}, {}, "IOC review", {}, false}}},
      {{"decide", "r", "--all", "--decision", "needs-review"},
       {Command::Decide{"r", {{}, {}, true, DecisionChoice::needs_review, "", {}}}}},
      {{"export", "r", "-o", "o"}, {Command::Export{"r", "o", ExportFormat::csv, false, false}}},
      {{"case", "create", "Acme"}, {Command::Case{{CaseCommand::Create{"Acme", "default"}}}}},
      {{"case", "import", "c1", "x"},
       {Command::Case{{CaseCommand::Import{"c1", {"x"}, "New import"}}}}},
      {{"case", "export", "c1", "-o", "o"},
       {Command::Case{{CaseCommand::Export{"c1", {}, "o", ExportFormat::csv, false}}}}},
      {{"case", "publish", "c1", "-o", "b.zip"},
       {Command::Case{{CaseCommand::Publish{"c1", {}, "b.zip"}}}}},
      {{"batch", "a", "-o", "d"}, {Command::Batch{{"a"}, "default", "d"}}},
      {{"serve"}, {Command::Serve{loopback, {}, {}}}},
      {{"workflow", "decide", "run.json", "--decision", "keep"},
       {Command::Workflow{
           {WorkflowCommand::Decide{"run.json", {{}, {}, false, DecisionChoice::keep, "", {}}}}}}},
      {{"workflow", "export", "run.json", "-o", "o"},
       {Command::Workflow{{WorkflowCommand::Export{"run.json", "o", ExportFormat::csv, false}}}}},
      {{"workflow", "prepare", "--workflow", "w", "--input", "a=b", "-o", "o"},
       {Command::Workflow{{WorkflowCommand::Prepare{"w", {"a=b"}, {}, {}, {}, "o"}}}}},
      {{"enrich", "r", "-o", "o"}, {Command::Enrich{"r", "o", false, 25}}},
      {{"priority", "r"}, {Command::Priority{"r", {}, 100, {}}}},
      {{"history", "find", "ipv4", "v"},
       {Command::History{{HistoryCommand::Find{"ipv4", "v", 100}}}}},
      {{"history", "list"}, {Command::History{{HistoryCommand::List{100}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.args), c.expected) << describe(c.args);
}

TEST(ParsedCommandTest, DataDirStandsAnywhereAndWithoutCommand) {
  // No words at all is a valid line and gives an empty Cli, not a usage error.
  auto bare = parse({});
  // The check is fatal because std::get on the wrong alternative throws. The same holds for each
  // std::get below.
  ASSERT_TRUE(std::holds_alternative<Cli>(bare));
  EXPECT_EQ(std::get<Cli>(bare), Cli{});

  auto alone = parse({"--data-dir", "/d"});
  ASSERT_TRUE(std::holds_alternative<Cli>(alone));
  EXPECT_EQ(std::get<Cli>(alone), (Cli{Path("/d"), {}}));

  // The option may stand before the command, after its inputs or between them, and with a blank or
  // an equals sign. In the last row "--data-dir=/d" must not cut the list of inputs short.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--data-dir", "/d", "scan", "a", "b"},
                                             {"scan", "a", "b", "--data-dir", "/d"},
                                             {"scan", "a", "--data-dir=/d", "b"}}) {
    auto outcome = parse(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << describe(args);
    EXPECT_EQ(std::get<Cli>(outcome),
              (Cli{Path("/d"), Command{Command::Scan{{"a", "b"}, {}, "IOC review", {}, false}}}))
        << describe(args);
  }
  // The option belongs to the top level but is taken behind a nested command as well, and its
  // value still lands in Cli::data_dir.
  auto nested = parse({"case", "show", "c1", "--data-dir", "/d"});
  ASSERT_TRUE(std::holds_alternative<Cli>(nested));
  EXPECT_EQ(std::get<Cli>(nested).data_dir, Path("/d"));

  // One use before the command and one after it count together as two, so neither silently wins.
  // The usage line is that of `scan`, the command reached when the repetition was found.
  EXPECT_EQ(
      parsed_exit({"--data-dir", "/a", "scan", "x", "--data-dir", "/b"}),
      usage_error(std::string("error: the argument '--data-dir <DATA_DIR>' cannot be used "
                              "multiple times\n\nUsage: tallyport scan [OPTIONS] <INPUTS>...") +
                  kMore));
}

TEST(ParsedCommandTest, ValueSetsRefuseOtherTextsWithOrWithoutTip) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // The list of values follows the message on its own indented line, in declared order, and stands
  // before any tip.
  const std::string decision_values = "\n  [possible values: keep, exclude, needs-review]";
  const std::string format_values = "\n  [possible values: csv, json, txt, html]";
  // Values are matched with their case, so "Keep" is refused, and a tip is added only for a close
  // enough value. "Keep" and "keep" share three of four letters in place, a Jaro similarity of
  // (3/4 + 3/4 + 1) / 3 = 0.83, which gives a tip. "CSV" shares no character with "csv" and gets
  // none. The `deploy plan` row also lacks required options, which shows that a bad value is
  // reported before missing arguments.
  const std::vector<Case> cases = {
      {{"decide", "r", "--decision", "Keep"},
       "error: invalid value 'Keep' for '--decision <DECISION>'" + decision_values +
           "\n\n  tip: a similar value exists: 'keep'"},
      {{"decide", "r", "--decision=needs_review"},
       "error: invalid value 'needs_review' for '--decision <DECISION>'" + decision_values +
           "\n\n  tip: a similar value exists: 'needs-review'"},
      {{"decide", "r", "--decision", "maybe"},
       "error: invalid value 'maybe' for '--decision <DECISION>'" + decision_values},
      // A long value is quoted cut after 256 characters, as all outside text is.
      {{"decide", "r", "--decision", std::string(300, 'k')},
       "error: invalid value '" + std::string(256, 'k') + "\u2026' for '--decision <DECISION>'" +
           decision_values},
      // An invalid byte is shown as U+FFFD and still compared for the tip.
      {{"decide", "r", "--decision",
        "k\xff"
        "eep"},
       "error: invalid value 'k\xEF\xBF\xBD"
       "eep' for '--decision <DECISION>'" +
           decision_values + "\n\n  tip: a similar value exists: 'keep'"},
      {{"export", "r", "-o", "o", "--format", "CSV"},
       "error: invalid value 'CSV' for '--format <FORMAT>'" + format_values},
      {{"export", "r", "-o", "o", "--format", "text"},
       "error: invalid value 'text' for '--format <FORMAT>'" + format_values +
           "\n\n  tip: a similar value exists: 'txt'"},
      // Jaro similarity 0.72 against "html" gives a tip; "yaml" reaches only 0.67.
      {{"export", "r", "-o", "o", "--format", "xml"},
       "error: invalid value 'xml' for '--format <FORMAT>'" + format_values +
           "\n\n  tip: a similar value exists: 'html'"},
      {{"export", "r", "-o", "o", "--format", "yaml"},
       "error: invalid value 'yaml' for '--format <FORMAT>'" + format_values},
      {{"case", "export", "c", "-o", "o", "--format", "Json"},
       "error: invalid value 'Json' for '--format <FORMAT>'" + format_values +
           "\n\n  tip: a similar value exists: 'json'"},
      {{"deploy", "plan", "--target", "Splunk"},
       "error: invalid value 'Splunk' for '--target <TARGET>'\n  [possible values: splunk, wazuh, "
       "elastic, sentinel]\n\n  tip: a similar value exists: 'splunk'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed_exit(c.args), usage_error(c.text + kMore)) << describe(c.args);
  }
}

TEST(ParsedCommandTest, CountsConvertDigitsWithOptionalPlus) {
  // The largest value is 2^64 - 1, the most a 64-bit count can hold. A plus sign and leading zeros
  // do not change the number, and a leading zero does not mean octal.
  const std::vector<std::pair<std::string, std::uint64_t>> accepted = {
      {"+7", 7}, {"0", 0}, {"007", 7}, {"18446744073709551615", 18446744073709551615u}};
  for (const auto& [raw, value] : accepted) {
    EXPECT_EQ(parse_ok({"enrich", "r", "-o", "o", "--max", raw}),
              (Command{Command::Enrich{"r", "o", false, value}}))
        << raw;
  }
  // Ranges are the commands' to enforce.
  EXPECT_EQ(parse_ok({"history", "list", "--limit", "501"}),
            (Command{Command::History{{HistoryCommand::List{501}}}}));

  // Blanks are not trimmed and just one sign is taken. 18446744073709551616 is one more than the
  // largest count. The last row has both faults: its digits pass the limit before the "x" is
  // reached, so the overflow is what gets reported.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"7.5", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {" 7", "invalid digit found in string"},
      {"++7", "invalid digit found in string"},
      {"ten", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
      {"18446744073709551616", "number too large to fit in target type"},
      {"99999999999999999999x", "number too large to fit in target type"},
  };
  for (const auto& [raw, reason] : refused) {
    EXPECT_EQ(
        parsed_exit({"enrich", "r", "-o", "o", "--max", raw}),
        usage_error("error: invalid value '" + raw + "' for '--max <MAX>': " + reason + kMore))
        << raw;
  }
  // A negative number is taken as the option's value despite its hyphen, so the message is about
  // the digit and not about a missing value. Both spellings have to agree.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"priority", "r", "--limit=-1"},
        {"priority", "r", "--limit", "-1"}}) {
    EXPECT_EQ(
        parsed_exit(args),
        usage_error(std::string("error: invalid value '-1' for '--limit <LIMIT>': invalid digit "
                                "found in string") +
                    kMore))
        << describe(args);
  }
  // A word that only looks like a number is still an option.
  EXPECT_EQ(parsed_exit({"priority", "r", "--limit", "-o"}),
            usage_error("error: a value is required for '--limit <LIMIT>' but none was supplied" +
                        std::string(kMore)));
}

TEST(ParsedCommandTest, SocketAddressesAreAddressesNotNames) {
  const SocketAddress any{base::Ipv4Address{}, 80};
  EXPECT_EQ(parse_ok({"serve", "--bind", "0.0.0.0:80"}), (Command{Command::Serve{any, {}, {}}}));
  // In order: a host name, which is not looked up, a missing port, an IPv6 address without
  // brackets, a port one above the 16-bit limit of 65535, an empty port, and an empty text. The
  // empty text gets the syntax message here, while an empty path is reported as a missing value.
  for (const std::string raw :
       {"localhost:4783", "127.0.0.1", "::1:4783", "127.0.0.1:65536", "127.0.0.1:", ""}) {
    EXPECT_EQ(parsed_exit({"serve", "--bind", raw}),
              usage_error("error: invalid value '" + raw +
                          "' for '--bind <BIND>': invalid socket address syntax" + kMore))
        << raw;
  }
}

TEST(ParsedCommandTest, RepetitionAndFlagValues) {
  // Each --id adds to the list, so a second one is no repetition error.
  auto decide = parse_ok({"decide", "r", "--id", "a", "--id", "b", "--decision", "keep"});
  EXPECT_EQ(decide,
            (Command{Command::Decide{"r", {{"a", "b"}, {}, false, DecisionChoice::keep, "", {}}}}));
  // The values are kept in the order given; "w2" before "w1" would show any sorting.
  EXPECT_EQ(parse_ok({"scan", "a", "--warning-list", "w2", "--warning-list", "w1"}),
            (Command{Command::Scan{{"a"}, {}, "IOC review", {"w2", "w1"}, false}}));

  // Unlike a refused value, a repeated or unexpected argument is reported with the usage line,
  // here the same one for several rows.
  const std::string export_usage =
      "\n\nUsage: tallyport export [OPTIONS] --output <OUTPUT> <REVIEW>";
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // The short and the long name count as one option, so "-o a --output b" is a repetition. A flag
  // takes no value, not even with an equals sign. `case import` accepts many inputs but one
  // --title, and `export` takes a single review, so a second positional word is refused and not
  // ignored.
  const std::vector<Case> cases = {
      {{"export", "r", "-o", "a", "--output", "b"},
       "error: the argument '--output <OUTPUT>' cannot be used multiple times" + export_usage},
      {{"export", "r", "-o", "a", "--all", "--all"},
       "error: the argument '--all' cannot be used multiple times" + export_usage},
      {{"export", "r", "-o", "a", "--all=x"},
       "error: unexpected value 'x' for '--all' found; no more were expected" + export_usage},
      {{"case", "import", "c", "x", "--title", "a", "--title", "b"},
       "error: the argument '--title <TITLE>' cannot be used multiple times\n\nUsage: tallyport "
       "case import [OPTIONS] <ID> <INPUTS>..."},
      {{"export", "r", "s", "-o", "a"}, "error: unexpected argument 's' found" + export_usage},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed_exit(c.args), usage_error(c.text + kMore)) << describe(c.args);
  }
}

TEST(ParsedCommandTest, HyphenWordIsNeverTheValueOfTheOptionBefore) {
  // "-x" is no option of `decide`, yet the complaint is the missing value for --reason and not an
  // unknown argument: the hyphen alone keeps a word from being taken as a value.
  EXPECT_EQ(parsed_exit({"decide", "r", "--decision", "keep", "--reason", "-x"}),
            usage_error(std::string("error: a value is required for '--reason <REASON>' but none "
                                    "was supplied") +
                        kMore));
  // The message names the first option left without a value and, as --decision has a fixed set,
  // also lists what it accepts.
  EXPECT_EQ(parsed_exit({"decide", "r", "--reason", "reviewed", "--decision", "--all"}),
            usage_error(std::string("error: a value is required for '--decision <DECISION>' but "
                                    "none was supplied\n  [possible values: keep, exclude, "
                                    "needs-review]") +
                        kMore));
  // The end of the line counts as a missing value in the same way.
  EXPECT_EQ(parsed_exit({"scan", "a", "-o"}),
            usage_error(std::string("error: a value is required for '--output <OUTPUT>' but none "
                                    "was supplied") +
                        kMore));

  // `args` holds only the words for --reason; `reason` is the text expected from them.
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // The equals sign is the way to give a text that begins with a hyphen. Only the first equals
  // sign separates, so "--reason=a=b" gives "a=b". A lone "-" is an ordinary value, and an empty
  // reason is allowed in both spellings.
  for (const auto& c : std::vector<Case>{{{"--reason=-x"}, "-x"},
                                         {{"--reason="}, ""},
                                         {{"--reason", ""}, ""},
                                         {{"--reason", "-"}, "-"},
                                         {{"--reason=a=b"}, "a=b"}}) {
    // These words already satisfy the required arguments of `decide`, so a failure can only come
    // from the --reason words added behind them.
    std::vector<std::string> args = {"decide", "r", "--decision", "keep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(parse_ok(args),
              (Command{Command::Decide{"r", {{}, {}, false, DecisionChoice::keep, c.reason, {}}}}))
        << describe(args);
  }
  // After "--" every word is positional, so a file may begin with a hyphen.
  EXPECT_EQ(parse_ok({"scan", "--", "-evidence.txt"}),
            (Command{Command::Scan{{"-evidence.txt"}, {}, "IOC review", {}, false}}));
}

TEST(ParsedCommandTest, EmptyPathsAndInvalidUtf8) {
  // An empty path counts as no path, unlike the empty --reason above. The next two checks hold the
  // equals form and the positional arguments to the same rule.
  EXPECT_EQ(parsed_exit({"export", "r", "-o", ""}),
            usage_error(std::string("error: a value is required for '--output <OUTPUT>' but none "
                                    "was supplied") +
                        kMore));
  EXPECT_EQ(parsed_exit({"export", "r", "--output="}),
            usage_error(std::string("error: a value is required for '--output <OUTPUT>' but none "
                                    "was supplied") +
                        kMore));
  EXPECT_EQ(parsed_exit({"scan", ""}),
            usage_error(std::string("error: a value is required for '<INPUTS>...' but none was "
                                    "supplied") +
                        kMore));
  // 0xC3 opens a two-byte sequence, but "(" cannot continue it. The message does not repeat the
  // broken text and gives the usage line instead.
  EXPECT_EQ(parsed_exit({"case", "create", "bad\xc3("}),
            usage_error(std::string("error: invalid UTF-8 was detected in one or more "
                                    "arguments\n\nUsage: tallyport case create [OPTIONS] <NAME>") +
                        kMore));
  // The encoding is checked before the number is read; otherwise this would be refused for an
  // invalid digit.
  EXPECT_EQ(parsed_exit({"history", "list", "--limit", "\xff"}),
            usage_error(std::string("error: invalid UTF-8 was detected in one or more "
                                    "arguments\n\nUsage: tallyport history list [OPTIONS]") +
                        kMore));
  // Surrogates and overlong forms are not UTF-8 either.
  for (const std::string bad : {"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    // In order: an encoded surrogate, a slash in two bytes where one is enough, a code point just
    // above U+10FFFF, and a three-byte sequence cut after two. The messages are checked above, so
    // the status is enough here.
    EXPECT_EQ(parsed_exit({"decide", "r", "--decision", "keep", "--reason", bad}).status, 2);
  }
  // Valid two-byte and four-byte sequences have to arrive unchanged, so the check must not refuse
  // everything outside ASCII.
  EXPECT_EQ(
      parse_ok({"decide", "r", "--decision", "keep", "--reason", "caf\xc3\xa9 \xf0\x9f\x94\x92"}),
      (Command{Command::Decide{
          "r", {{}, {}, false, DecisionChoice::keep, "caf\xc3\xa9 \xf0\x9f\x94\x92", {}}}}));
  // Paths keep whatever bytes they are given.
  EXPECT_EQ(parse_ok({"scan", "a\xff"}),
            (Command{Command::Scan{{Path("a\xff")}, {}, "IOC review", {}, false}}));
}

TEST(ParsedCommandTest, MissingAndUnknownArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Missing arguments are listed in the order of the usage line, and those already given are left
  // out: with --server present, `feed pull` names only the other three. A positional has no option
  // name, so "--kind" is unknown to `history find`. Likewise `collect` declares no short name for
  // --output-dir, although `batch` takes -o for its own. Tips for misspelt options and commands
  // stand between the message and the usage line.
  const std::vector<Case> cases = {
      {{"scan"},
       "error: the following required arguments were not provided:\n  <INPUTS>...\n\nUsage: "
       "tallyport scan [OPTIONS] <INPUTS>..."},
      {{"decide", "r", "--all"},
       "error: the following required arguments were not provided:\n  --decision "
       "<DECISION>\n\nUsage: tallyport decide [OPTIONS] --decision <DECISION> <REVIEW>"},
      {{"export", "r"},
       "error: the following required arguments were not provided:\n  --output <OUTPUT>\n\nUsage: "
       "tallyport export [OPTIONS] --output <OUTPUT> <REVIEW>"},
      {{"case", "import", "c1"},
       "error: the following required arguments were not provided:\n  <INPUTS>...\n\nUsage: "
       "tallyport case import [OPTIONS] <ID> <INPUTS>..."},
      {{"case", "diff", "c1", "--from", "a"},
       "error: the following required arguments were not provided:\n  --to <TO>\n\nUsage: "
       "tallyport case diff [OPTIONS] --from <FROM> --to <TO> <ID>"},
      {{"feed", "pull", "--server", "s"},
       "error: the following required arguments were not provided:\n  --workflow <WORKFLOW>\n  "
       "--token-file <TOKEN_FILE>\n  --output <OUTPUT>\n\nUsage: tallyport feed pull [OPTIONS] "
       "--server <SERVER> --workflow <WORKFLOW> --token-file <TOKEN_FILE> --output <OUTPUT>"},
      {{"case", "list", "extra"},
       "error: unexpected argument 'extra' found\n\nUsage: tallyport case list [OPTIONS]"},
      {{"collect", "-o", "x"},
       "error: unexpected argument '-o' found\n\nUsage: tallyport collect [OPTIONS] --config "
       "<CONFIG> --output-dir <OUTPUT_DIR> --state <STATE>"},
      {{"history", "find", "--kind", "ipv4", "v"},
       "error: unexpected argument '--kind' found\n\nUsage: tallyport history find [OPTIONS] "
       "<KIND> <VALUE>"},
      {{"export", "r", "-o", "o", "--formt", "csv"},
       "error: unexpected argument '--formt' found\n\n  tip: a similar argument exists: "
       "'--format'\n\nUsage: tallyport export [OPTIONS] --output <OUTPUT> <REVIEW>"},
      {{"sacn", "a"},
       "error: the subcommand 'sacn' wasn't recognized\n\n  tip: a similar subcommand exists: "
       "'scan'\n\nUsage: tallyport [OPTIONS] [COMMAND]"},
      // "purge" and "forget" have a Jaro similarity of exactly 0.7, which is not above it.
      {{"history", "purge"},
       "error: the subcommand 'purge' wasn't recognized\n\nUsage: tallyport history [OPTIONS] "
       "<COMMAND>"},
      {{"case", "--data-dir", "/d"},
       "error: a subcommand is required but one was not provided\n  [subcommands: list, create, "
       "import, show, save-review, export, diff, reuse, publish, help]\n\nUsage: tallyport case "
       "[OPTIONS] <COMMAND>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed_exit(c.args), usage_error(c.text + kMore)) << describe(c.args);
  }
}

TEST(ParsedCommandTest, VersionOnlyAtTheTop) {
  // The text includes the version number and the line break, so this line has to change together
  // with the version the program reports.
  const Exit version{"tallyport 0.5.3\n", Stream::standard_output, 0};
  EXPECT_EQ(parsed_exit({"--version"}), version);
  EXPECT_EQ(parsed_exit({"-V"}), version);
  // Another option in front, with its value, does not keep the version from being answered.
  EXPECT_EQ(parsed_exit({"--data-dir", "/d", "--version"}), version);
  // This is the command `data-dir`, not the option. Below the top level --version is not declared,
  // so it is refused like any unknown argument.
  EXPECT_EQ(parsed_exit({"data-dir", "--version"}),
            usage_error(std::string("error: unexpected argument '--version' found\n\nUsage: "
                                    "tallyport data-dir [OPTIONS]") +
                        kMore));
  EXPECT_EQ(parsed_exit({"scan", "a", "-V"}),
            usage_error(std::string("error: unexpected argument '-V' found\n\nUsage: tallyport "
                                    "scan [OPTIONS] <INPUTS>...") +
                        kMore));
  // A flag given a value is a usage error and must not print the version with status 0.
  EXPECT_EQ(parsed_exit({"--version=1"}).status, 2);
}

TEST(ParsedCommandTest, FamiliesAloneShowTheirHelpAsAUsageError) {
  for (const std::string family : {"case", "profile", "workflow", "feed", "deploy", "history"}) {
    // The page is read from the family's --help and reused below, so the test needs no copy of the
    // text and stays valid when a description changes.
    const Exit help = parsed_exit({family, "--help"});
    EXPECT_EQ(help.stream, Stream::standard_output);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(parsed_exit({family}), (Exit{help.text, Stream::standard_error, 2})) << family;
    // A global option before the family name makes no difference. After it, as in "case --data-dir
    // /d" above, the answer is the short error with the list of subcommands and not the page.
    EXPECT_EQ(parsed_exit({"--data-dir", "/d", family}),
              (Exit{help.text, Stream::standard_error, 2}))
        << family;
  }
}

// A command tree and a reader that disagree surface as usage errors, never as a crash.
TEST(ParsedCommandTest, ReaderGuardsAgainstMismatchedMatches) {
  // parse_command is called directly, without the parser that would have caught this. Matches
  // without a subcommand have to come back as an error value, not as a lookup with nothing to look
  // up.
  EXPECT_EQ(parse_command(ArgMatches{}).error(),
            (UsageError{"a subcommand is required but one was not provided", {}}));

  ArgMatches unknown;
  // A name that no row of the dispatch table carries, as would happen if a command were added to
  // the tree but not to the table.
  unknown.set_subcommand("frobnicate", ArgMatches{});
  EXPECT_EQ(parse_command(std::move(unknown)).error(),
            (UsageError{"the subcommand 'frobnicate' wasn't recognized", {}}));

  ArgMatches export_matches;
  // Entries are stored under the argument's id, and the value has to be of the kind the reader
  // asks for, here a Path. The required `output` is left out on purpose.
  export_matches.set_values("review", {Value(Path("r"))});
  ArgMatches top;
  top.set_subcommand("export", std::move(export_matches));
  // The message gives the bare id "output" and not "--output <OUTPUT>", since the reader knows the
  // matches but not the declarations behind them.
  EXPECT_EQ(parse_command(std::move(top)).error(),
            (UsageError{"the following required argument was not provided: output", {}}));

  ArgMatches history;
  history.set_subcommand("list", ArgMatches{});
  // The family's table is read directly, without going through the top level. On a parsed line
  // `history list` would find its default of 100, but here nothing has filled it in, which shows
  // that defaults come from the parser and not from the reader.
  EXPECT_EQ(Fields(history).subcommand(history_subcommands()).error(),
            (UsageError{"the following required argument was not provided: limit", {}}));
  ArgMatches deploy;
  // An empty family is refused with the same error as an empty top level.
  EXPECT_EQ(Fields(deploy).subcommand(deploy_subcommands()).error(),
            (UsageError{"a subcommand is required but one was not provided", {}}));

  // Shows the last step, from error to Exit: "error: " goes in front and the closing hint behind,
  // on standard error with status 2. With the second member empty, no usage line stands between
  // them.
  EXPECT_EQ(
      usage_exit(UsageError{"the following required argument was not provided: output", {}}),
      usage_error(std::string("error: the following required argument was not provided: output") +
                  kMore));
}

}  // namespace
}  // namespace tallyport::main::cli
