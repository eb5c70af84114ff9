/*
 * Checks the command line's declared shape and its help pages from the reader's side. Two
 * recursive or nested walks go over the tree that build_cli returns: one collects each command's
 * usage line, the other asks the parser for each command's help page and looks up every visible
 * argument and subcommand on it. The remaining tests compare whole pages, or the start of their
 * closing notes, with literal text and check that the different ways of asking for help give the
 * same result. The tests share no state, since each builds its own tree or calls parse_cli afresh.
 */
#include "main/cli/command_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/cli/cli_test_support.h"
#include "main/cli/internal/help.h"
#include "main/cli/parsed_command.h"

namespace tallyport::main::cli {
namespace {

// Runs a command line that is expected to end in an Exit, such as a help page or a refusal. The
// program name goes in front because parse_cli takes it as the first word, so callers list only
// what follows it. If the line parses as a command instead, a non-fatal failure is recorded and an
// empty Exit returned, so the caller's own comparison still runs and names the line.
Exit parse_exit(std::vector<std::string> args) {
  args.insert(args.begin(), "tallyport");
  auto outcome = parse_cli(args);
  if (auto* exit = std::get_if<Exit>(&outcome)) return *exit;
  ADD_FAILURE() << "accepted";
  return {};
}

// Help that was asked for goes to standard output with status 0. The same page printed because a
// subcommand is missing goes to standard error with status 2, so that case spells out its Exit by
// hand.
Exit help_output(std::string text) { return Exit{std::move(text), Stream::standard_output, 0}; }

// The usage line of every command shows its required options and its positional arguments in
// declaration order, so this table checks names, value names, required marks, occurrences and
// the order of the subcommands.
TEST(CommandTreeTest, EveryCommandAndItsRequiredArguments) {
  // The paths below hold addresses of nodes inside this tree, so it has to stay alive and
  // unchanged until the last usage line is made.
  const CommandNode tree = build_cli();
  const std::vector<std::string> usages = {
      "tallyport [OPTIONS] [COMMAND]",
      "tallyport gui [OPTIONS]",
      "tallyport scan [OPTIONS] <INPUTS>...",
      "tallyport decide [OPTIONS] --decision <DECISION> <REVIEW>",
      "tallyport export [OPTIONS] --output <OUTPUT> <REVIEW>",
      "tallyport case [OPTIONS] <COMMAND>",
      "tallyport case list [OPTIONS]",
      "tallyport case create [OPTIONS] <NAME>",
      "tallyport case import [OPTIONS] <ID> <INPUTS>...",
      "tallyport case show [OPTIONS] <ID>",
      "tallyport case save-review [OPTIONS] <ID> <REVIEW>",
      "tallyport case export [OPTIONS] --output <OUTPUT> <ID>",
      "tallyport case diff [OPTIONS] --from <FROM> --to <TO> <ID>",
      "tallyport case reuse [OPTIONS] --from <FROM> --to <TO> <ID>",
      "tallyport case publish [OPTIONS] --output <OUTPUT> <ID>",
      "tallyport profile [OPTIONS] <COMMAND>",
      "tallyport profile list [OPTIONS]",
      "tallyport profile export [OPTIONS] --output <OUTPUT> <ID>",
      "tallyport profile save [OPTIONS] <INPUT>",
      "tallyport batch [OPTIONS] --output-dir <OUTPUT_DIR> <INPUTS>...",
      "tallyport serve [OPTIONS]",
      "tallyport server-backup [OPTIONS] --output <OUTPUT>",
      "tallyport workflow [OPTIONS] <COMMAND>",
      "tallyport workflow init [OPTIONS] --id <ID> --name <NAME> --client <CLIENT> --output "
      "<OUTPUT>",
      "tallyport workflow prepare [OPTIONS] --workflow <WORKFLOW> --input <INPUT> --output "
      "<OUTPUT>",
      "tallyport workflow decide [OPTIONS] --decision <DECISION> <RUN>",
      "tallyport workflow renew [OPTIONS] --id <ID> --reason <REASON> <RUN>",
      "tallyport workflow validate [OPTIONS] <RUN>",
      "tallyport workflow inspect [OPTIONS] <RUN>",
      "tallyport workflow export [OPTIONS] --output <OUTPUT> <RUN>",
      "tallyport workflow publish [OPTIONS] --expected-digest <EXPECTED_DIGEST> --output "
      "<OUTPUT> <RUN>",
      "tallyport feed [OPTIONS] <COMMAND>",
      "tallyport feed pull [OPTIONS] --server <SERVER> --workflow <WORKFLOW> --token-file "
      "<TOKEN_FILE> --output <OUTPUT>",
      "tallyport enrich [OPTIONS] --output <OUTPUT> <REVIEW>",
      "tallyport brief [OPTIONS] --output <OUTPUT> <REVIEW>",
      "tallyport deploy [OPTIONS] <COMMAND>",
      "tallyport deploy plan [OPTIONS] --snapshot <SNAPSHOT> --target <TARGET> --destination "
      "<DESTINATION> --output <OUTPUT>",
      "tallyport deploy apply [OPTIONS] --plan <PLAN> --confirm <CONFIRM> --receipt <RECEIPT>",
      "tallyport deploy rollback [OPTIONS] --receipt <RECEIPT> --confirm <CONFIRM>",
      "tallyport collect [OPTIONS] --config <CONFIG> --output-dir <OUTPUT_DIR> --state <STATE>",
      "tallyport priority [OPTIONS] <REVIEW>",
      "tallyport history [OPTIONS] <COMMAND>",
      "tallyport history record [OPTIONS] <REVIEW>",
      "tallyport history find [OPTIONS] <KIND> <VALUE>",
      "tallyport history list [OPTIONS]",
      "tallyport history forget [OPTIONS] <REVIEW_ID>",
      "tallyport data-dir [OPTIONS]",
  };
  // The walk records the root, then each command directly followed by its own subcommands, so the
  // table has to keep that order: "case", then "case list" to "case publish", then "profile". It
  // goes two levels below the root. A command nested deeper would not show up here, and the loops
  // would need another level.
  std::vector<std::string> actual;
  // A usage line needs the whole chain from the root, not just the last node, because it prints
  // the parents' names as well: the path of root, `case` and `list` gives "tallyport case list
  // [OPTIONS]".
  internal::CommandPath path = {&tree};
  actual.push_back(internal::usage_line(path));
  for (const auto& sub : tree.subcommands()) {
    path = {&tree, &sub};
    actual.push_back(internal::usage_line(path));
    for (const auto& leaf : sub.subcommands()) {
      path = {&tree, &sub, &leaf};
      actual.push_back(internal::usage_line(path));
    }
  }
  // Comparing the lists as a whole makes a missing, an added and a moved command fail alike. A new
  // command therefore needs its line in the table at its declared place.
  EXPECT_EQ(actual, usages);
}

// Whether `page` has the line "  {left}", blanks, then `help` (the defaults and possible values
// may follow it).
bool has_help_line(const std::string& page, const std::string& left, const std::string& help) {
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // The blank after `left` ends the name, so "serve" does not match the line of "server-backup".
    // A line that fails either test is only passed over, since a later one may still match.
    if (!line.starts_with("  " + left + " ")) continue;
    // The search starts right behind the name, past the two leading blanks. For "gui" on the top
    // page that is index 5, and the padding ends at index 17, where the description begins.
    const std::size_t text = line.find_first_not_of(' ', 2 + left.size());
    // The npos test has to come first: a line with nothing but blanks after the name has no text,
    // and compare throws std::out_of_range for a start beyond the line. Only help.size()
    // characters are compared, so "[default: csv]" may follow, but a help text broken onto a
    // second line does not match.
    if (text != std::string::npos && line.compare(text, help.size(), help) == 0) return true;
  }
  return false;
}

// What a help page must not say: the first administrator's token is not one-time (it stays
// valid until it is reset), and a range reads "from A to B" with numbers grouped by thousands,
// as its refusal does ("... must be from A to B."), never "A–B", "A..=B", "between A and B" or
// a bare "A to B".
std::vector<std::string> false_or_uneven_texts(const std::string& page) {
  // The pattern is static, so it is compiled once for the whole walk. The dash stands as an
  // alternative in a group and not in a bracket set because it takes several bytes in UTF-8 and
  // this regex works on single chars. "[^m] " before a number lets "from 1 to 100" pass while
  // "lookups, 1 to 100" is caught. The last alternative wants four digits in a row in the upper
  // bound, which catches 100000 but not 100,000.
  static const std::regex kUneven(
      "one-time|[0-9] ?(\u2013|\\.\\.=?) ?[0-9]|between [0-9]|(^|[^m] )[0-9][0-9,]* to "
      "[0-9]|from [0-9,]+ to [0-9]*[0-9]{4}",
      std::regex::icase);
  std::vector<std::string> found;
  std::istringstream lines(page);
  // Whole lines are collected rather than the matched part, so a failed comparison with the empty
  // list shows the sentence to reword.
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, kUneven)) found.push_back(line);
  }
  return found;
}

// Tests the check itself, because a pattern that matched nothing would let the walk over the pages
// pass unnoticed. The lines cover every alternative of the pattern, with the dotted and the dashed
// range both tried.
TEST(CommandTreeTest, TheWalksCheckCatchesFalseClaimsAndUnevenRanges) {
  for (const std::string line : {
           "  --token  File for the first administrator's one-time access token",
           "  --max    Most lookups, 1..=100",
           "  --max    Most lookups, 1\u2013100",
           "  --max    Most lookups, between 1 and 100",
           "  --max    Most lookups, 1 to 100",
           "  --limit  Most rows, from 1 to 100000",
       }) {
    // The sample holds no line break, so it comes back as a single entry equal to itself.
    EXPECT_EQ(false_or_uneven_texts(line), std::vector<std::string>{line});
  }
  // These are near misses that have to pass: a grouped upper bound, digits inside a word as in
  // "RFC3339", "One-shot" beside "one-time", and the single dot of "2.1" where a range has two.
  EXPECT_EQ(false_or_uneven_texts("  --limit  Most rows, from 1 to 100,000 [default: 100]\n"
                                  "  --as-of  RFC3339 evaluation time\n"
                                  "  collect  One-shot scheduled HTTP, TAXII 2.1, or MISP"),
            std::vector<std::string>{});
}

// Every argument and option the tree declares, at every depth, has a line in its command's
// `--help` that says what it takes and what it does: declared without a help text, an argument
// fails here; so does a subcommand without its description line in its parent's page. Help
// texts end without a period, as the about texts below the top level do. No page says what the
// program does not do, and every range on it reads as the refusals do.
void expect_described(const CommandNode& node, const std::vector<std::string>& path) {
  // `path` holds the words after the program name and is empty for the root, so the root's page is
  // asked for with just "--help".
  std::vector<std::string> args = path;
  args.push_back("--help");
  // The page comes through the parser and not from the tree, so the walk checks what a user gets
  // to see. Required arguments may be left out here because help is answered before they are
  // checked.
  const std::string page = parse_exit(args).text;
  EXPECT_EQ(false_or_uneven_texts(page), std::vector<std::string>{})
      << fmt::format("{}", fmt::join(path, " "));
  for (const Argument& arg : node.args()) {
    // A hidden option has no line on the page, so looking for one would fail.
    // HiddenOptionIsAcceptedButNotListed covers that case.
    if (arg.is_hidden()) continue;
    const std::string where = fmt::format("{} {}", fmt::join(path, " "), arg.display());
    const std::string& help = arg.help_text();
    // This has to be fatal, since back() on an empty string below is undefined. A fatal assertion
    // leaves only the current call: the rest of this node goes unchecked, while the caller carries
    // on with the node's siblings. It also needs the function to return void.
    ASSERT_FALSE(help.empty()) << where;
    EXPECT_NE(help.back(), '.') << where;
    // Builds the left column as the page prints it. A short name takes four characters, as in "-o,
    // ", and an option without one gets four blanks instead, so the long names line up.
    // has_help_line adds the two blanks of the margin.
    const std::string left =
        arg.is_positional()
            ? arg.display()
            : (arg.short_name() ? fmt::format("-{}, ", *arg.short_name()) : "    ") + arg.display();
    EXPECT_TRUE(has_help_line(page, left, help)) << where << "\n" << page;
  }
  for (const CommandNode& sub : node.subcommands()) {
    std::vector<std::string> below = path;
    below.push_back(sub.name());
    const std::string where = fmt::format("{}", fmt::join(below, " "));
    // Fatal because the optional is dereferenced next.
    ASSERT_TRUE(sub.about_text().has_value()) << where;
    // A description may wrap; its first words follow the name.
    const std::string about = sub.about_text()->substr(0, 40);
    EXPECT_TRUE(has_help_line(page, sub.name(), about)) << where << "\n" << page;
    // The page of each subcommand is checked by the same function, so the walk reaches any depth
    // and ends at nodes without subcommands.
    expect_described(sub, below);
  }
}

// The tree is a temporary, but it lives until the call has returned, which covers the whole
// recursion.
TEST(CommandTreeTest, EveryArgumentAndOptionHasAHelpLine) { expect_described(build_cli(), {}); }

TEST(CommandTreeTest, TopLevelHelpListsSubcommandsInOrder) {
  // The text is compared in full, so the column widths count too. Descriptions start two blanks
  // after the longest name, "server-backup", and a longer command name would shift every line of
  // the list. The `help` entry closes the list although the usage table above has no line for it,
  // and --version is an option of this page alone.
  const std::string help =
      "Local IOC review and publication. Launch without a command for the desktop app.\n"
      "\n"
      "Usage: tallyport [OPTIONS] [COMMAND]\n"
      "\n"
      "Commands:\n"
      "  gui            Open the native desktop application\n"
      "  scan           Extract and inspect a single review. All candidates initially need "
      "review\n"
      "  decide         Mark selected entries Keep, Exclude, or Needs review in a saved review\n"
      "  export         Export a saved review\n"
      "  case           Work with persistent cases\n"
      "  profile        Read or save reusable profiles\n"
      "  batch          Process files into separate reviews using a saved profile\n"
      "  serve          Run a shared workbench on your own server\n"
      "  server-backup  Create a consistent SQLite team backup, including while the server is "
      "running\n"
      "  workflow       Prepare, review, validate, and publish reproducible workflows\n"
      "  feed           Consume an approved team feed and prepare expiry-aware downstream "
      "reconciliation\n"
      "  enrich         Opt-in advisory reputation lookups with user-supplied provider API keys\n"
      "  brief          Evidence-cited review summary and optional restricted agent prompt\n"
      "  deploy         Render, preview, apply or roll back approved feed data for SIEM lookups\n"
      "  collect        One-shot scheduled HTTP, TAXII 2.1, or MISP collection\n"
      "  priority       Explain offline review priority without changing decisions\n"
      "  history        Explicitly index and query local saved investigations\n"
      "  data-dir       Show the active data directory\n"
      "  help           Print this message or the help of the given subcommand(s)\n"
      "\n"
      "Options:\n"
      "      --data-dir <DATA_DIR>  Override the per-user data directory. Only one process may "
      "open it at once\n"
      "  -h, --help                 Print help\n"
      "  -V, --version              Print version\n";
  // The long flag, the short flag and the subcommand have to give one and the same Exit, stream
  // and status included.
  EXPECT_EQ(parse_exit({"--help"}), help_output(help));
  EXPECT_EQ(parse_exit({"-h"}), help_output(help));
  EXPECT_EQ(parse_exit({"help"}), help_output(help));
}

TEST(CommandTreeTest, SubcommandHelpShowsDefaultsValuesAndGlobalOption) {
  // The command's own options come first, then the global --data-dir and --help. Here "--data-dir
  // <DATA_DIR>" is the widest entry and sets where the help column begins.
  const std::string help =
      "Export a saved review\n"
      "\n"
      "Usage: tallyport export [OPTIONS] --output <OUTPUT> <REVIEW>\n"
      "\n"
      "Arguments:\n"
      "  <REVIEW>  Review file to export\n"
      "\n"
      "Options:\n"
      "  -o, --output <OUTPUT>      File to write the export to\n"
      "      --format <FORMAT>      Export format [default: csv] [possible values: csv, json, txt, "
      "html]\n"
      "      --all                  Include excluded and unreviewed entries as well as kept "
      "entries\n"
      "      --custom               Apply the profile's custom CSV column mapping\n"
      "      --data-dir <DATA_DIR>  Override the per-user data directory. Only one process may "
      "open it at once\n"
      "  -h, --help                 Print help\n";
  // Neither <REVIEW> nor the required --output is given, yet the page comes and not a refusal.
  EXPECT_EQ(parse_exit({"export", "--help"}), help_output(help));
  // Help wins over arguments still missing, and `help` names the command instead.
  EXPECT_EQ(parse_exit({"export", "r", "-h"}), help_output(help));
  EXPECT_EQ(parse_exit({"help", "export"}), help_output(help));
}

// What the options do together is said below them: that --all replaces decisions already
// made, and that a batch takes files. The note survives the help subcommand's copy of the tree.
TEST(CommandTreeTest, NotesFollowTheOptions) {
  const std::string decide_help =
      "Mark selected entries Keep, Exclude, or Needs review in a saved review\n"
      "\n"
      "Usage: tallyport decide [OPTIONS] --decision <DECISION> <REVIEW>\n"
      "\n"
      "Arguments:\n"
      "  <REVIEW>  Review file to change\n"
      "\n"
      "Options:\n"
      "      --id <ID>              Id of an indicator to decide; may be given more than once\n"
      "      --value <VALUE>        Canonical value of an indicator to decide; may be given more "
      "than once\n"
      "      --all                  Decide every indicator, replacing the decisions already made\n"
      "      --decision <DECISION>  Decision to record [possible values: keep, exclude, "
      "needs-review]\n"
      "      --reason <REASON>      Reason recorded with the decision\n"
      "  -o, --output <OUTPUT>      Save the changed file here instead of rewriting the input\n"
      "      --data-dir <DATA_DIR>  Override the per-user data directory. Only one process may "
      "open it at once\n"
      "  -h, --help                 Print help\n"
      "\n"
      "--all decides every indicator of the review and replaces the decisions already made.\n"
      "To decide only the pending ones, give each with --id: the `id` of every indicator whose\n"
      "decision state is needs_review in the review JSON. --value takes the canonical value the\n"
      "review holds (as `scan --refang` exports print it), not the defanged form.\n";
  // The whole page is compared once for each route, the flag and the help subcommand, so that a
  // note lost on one of them shows up.
  EXPECT_EQ(parse_exit({"decide", "--help"}), help_output(decide_help));
  EXPECT_EQ(parse_exit({"help", "decide"}), help_output(decide_help));
  // Only the first line of each note is listed, so the rest of its wording can change without
  // touching this table. The second row goes through the family's own `help` and not the one at
  // the top.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } notes[] = {
      {{"workflow", "decide", "--help"},
       "--all decides every indicator of the run and replaces the decisions already made,\n"},
      {{"workflow", "help", "decide"},
       "--all decides every indicator of the run and replaces the decisions already made,\n"},
      {{"batch", "--help"},
       "Each input is one text file of at most 20 MiB and becomes a review of its own; "
       "folders,\n"},
  };
  for (const auto& n : notes) {
    const std::string help = parse_exit(n.args).text;
    // "Print help" ends the last option line, so searching for it together with one blank line and
    // the note pins the note's place, directly below the options.
    EXPECT_NE(help.find("Print help\n\n" + n.first_line), std::string::npos) << help;
  }
}

TEST(CommandTreeTest, HiddenOptionIsAcceptedButNotListed) {
  // The page lists --review but not --screenshot, although the parse below accepts both as options
  // of `gui`.
  const std::string help =
      "Open the native desktop application\n"
      "\n"
      "Usage: tallyport gui [OPTIONS]\n"
      "\n"
      "Options:\n"
      "      --review <REVIEW>      Review file to open at start\n"
      "      --data-dir <DATA_DIR>  Override the per-user data directory. Only one process may "
      "open it at once\n"
      "  -h, --help                 Print help\n";
  EXPECT_EQ(parse_exit({"gui", "--help"}), help_output(help));
  // This line has to be accepted, so it calls parse_cli directly with the program name in place;
  // parse_exit would report a failure.
  auto outcome = parse_cli({"tallyport", "gui", "--screenshot", "shot.png"});
  // Fatal because std::get throws when the variant holds the Exit.
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
  EXPECT_EQ(std::get<Cli>(outcome).command, (Command{Command::Gui{{}, Path("shot.png")}}));
}

TEST(CommandTreeTest, EveryFamilyHasAHelpSubcommand) {
  const std::string profile_help =
      "Read or save reusable profiles\n"
      "\n"
      "Usage: tallyport profile [OPTIONS] <COMMAND>\n"
      "\n"
      "Commands:\n"
      "  list    Print every saved profile\n"
      "  export  Write a saved profile to a JSON file\n"
      "  save    Save a profile JSON file into the data directory\n"
      "  help    Print this message or the help of the given subcommand(s)\n"
      "\n"
      "Options:\n"
      "      --data-dir <DATA_DIR>  Override the per-user data directory. Only one process may "
      "open it at once\n"
      "  -h, --help                 Print help\n";
  EXPECT_EQ(parse_exit({"profile", "help"}), help_output(profile_help));
  EXPECT_EQ(parse_exit({"help", "profile"}), help_output(profile_help));
  // Without a subcommand the family shows the same page, but as a failure: on standard error with
  // status 2.
  EXPECT_EQ(parse_exit({"profile"}), (Exit{profile_help, Stream::standard_error, 2}));

  // Here "--ca-certificate <CA_CERTIFICATE>" is the widest entry, so the help column starts
  // further right than on the other pages, for the shared options as well.
  const std::string pull_help =
      "Fetch the latest published feed; keep the applied baseline unchanged until delivery "
      "succeeds\n"
      "\n"
      "Usage: tallyport feed pull [OPTIONS] --server <SERVER> --workflow <WORKFLOW> --token-file "
      "<TOKEN_FILE> --output <OUTPUT>\n"
      "\n"
      "Options:\n"
      "      --server <SERVER>                  Origin of the team server, such as "
      "https://tallyport.example.org\n"
      "      --workflow <WORKFLOW>              Id of the workflow whose published feed is "
      "fetched\n"
      "      --token-file <TOKEN_FILE>          Private raw token file, or the JSON credentials "
      "returned when creating a member\n"
      "      --previous <PREVIOUS>              Last successfully applied snapshot. Never "
      "overwritten by this command\n"
      "  -o, --output <OUTPUT>                  File to write the new applied snapshot to\n"
      "      --as-of <AS_OF>                    RFC3339 evaluation time; defaults to the current "
      "UTC time\n"
      "      --ca-certificate <CA_CERTIFICATE>  Optional PEM root certificate for an internal "
      "enterprise certificate authority\n"
      "      --data-dir <DATA_DIR>              Override the per-user data directory. Only one "
      "process may open it at once\n"
      "  -h, --help                             Print help\n";
  // A nested command can be asked about at the family, at the top or with its own flag, and all
  // three have to agree.
  EXPECT_EQ(parse_exit({"feed", "help", "pull"}), help_output(pull_help));
  EXPECT_EQ(parse_exit({"help", "feed", "pull"}), help_output(pull_help));
  EXPECT_EQ(parse_exit({"feed", "pull", "--help"}), help_output(pull_help));

  // For these families the two routes are compared with each other, without a literal page.
  // `profile` and `feed` are left out because they are checked against full text above.
  for (const std::string family : {"case", "workflow", "deploy", "history"}) {
    EXPECT_EQ(parse_exit({family, "help"}), parse_exit({family, "--help"})) << family;
  }
  EXPECT_EQ(parse_exit({"case", "help", "export"}), parse_exit({"case", "export", "--help"}));
  // A name that `help` does not know is refused like an unknown command, with the root's usage
  // line, and not answered with a general help page.
  EXPECT_EQ(parse_exit({"help", "nothing"}),
            (Exit{"error: the subcommand 'nothing' wasn't recognized\n\nUsage: tallyport "
                  "[OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n",
                  Stream::standard_error, 2}));
}

}  // namespace
}  // namespace tallyport::main::cli
