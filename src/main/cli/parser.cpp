/*
 * Parses raw argument words against a tree of CommandNode values and yields either ArgMatches or a
 * finished Exit. parse_args copies the tree with help subcommands added; Parser then walks the
 * words once from left to right, keeping a stack of Levels, one for the root and one for each
 * subcommand entered. Words are converted as they are met, so the first bad one ends the walk.
 * Checks that need the whole line, such as required arguments, wait for finish, which then prints
 * help or folds the levels into nested matches with defaults filled in.
 */
#include "main/cli/parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/result.h"
#include "base/text.h"
#include "base/utf8.h"
#include "main/cli/internal/help.h"

namespace tallyport::main::cli {
namespace {

using internal::CommandPath;

constexpr std::string_view kMoreInformation = "For more information, try '--help'.";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
// Also the mark by which Parser::positional recognises the generated help node, so the id used in
// help_command and the one tested there must stay the same.
constexpr std::string_view kHelpCommandId = "command";

// A word of the command line as an error quotes it: as text, cut like any outside text.
std::string shown_word(std::string_view word) { return base::echoed_text(base::utf8_lossy(word)); }

// Scalar values of valid UTF-8.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  // utf8_next moves `pos` past the sequence it reads, which is why the loop has no step of its
  // own.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(base::utf8_next(text, pos));
  return out;
}

// --- Suggestions -------------------------------------------------------------------------

// Jaro similarity as an exact fraction, so that a score of exactly 0.7 is not "above 0.7".
struct Similarity {
  unsigned __int128 numerator = 0;
  unsigned __int128 denominator = 1;

  bool operator>(const Similarity& other) const {
    // Cross-multiplying avoids division and rounding, and is valid because the denominators are
    // positive. For 14/20 against 7/10 both products are 140, so the result is false.
    return numerator * other.denominator > other.numerator * denominator;
  }
};

// Suggestions are offered above this Jaro similarity.
constexpr Similarity kSimilarityThreshold{7, 10};

// Jaro similarity over scalar values. The words compared against are short, so the work is
// linear in the length of the given word.
Similarity jaro(std::string_view a_text, std::string_view b_text) {
  const std::u32string a = code_points(a_text);
  const std::u32string b = code_points(b_text);
  // The empty cases leave early, so neither length can be zero in the denominator computed at the
  // end.
  if (a.empty() && b.empty()) return {1, 1};
  if (a.empty() || b.empty()) return {0, 1};
  const std::size_t window = std::max(a.size(), b.size()) / 2;
  // Two characters match only within this distance of each other. The guard keeps the unsigned
  // subtraction from wrapping when both words have one character. Words of two or three characters
  // also get range 0, so "cvs" against "csv" matches only its "c" and scores 15/27, too low for a
  // tip.
  const std::size_t range = window > 0 ? window - 1 : 0;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    const std::size_t from = j > range ? j - range : 0;
    // When b is much longer than a, `from` can lie beyond `to`; the inner loop then does not run
    // and b[j] stays unmatched.
    const std::size_t to = std::min(a.size(), j + range + 1);
    for (std::size_t i = from; i < to; ++i) {
      // Each character of `a` can be used once, and the leftmost free one is taken, so repeated
      // letters are not counted twice.
      if (!a_matched[i] && a[i] == b[j]) {
        a_matched[i] = true;
        b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return {0, 1};
  std::size_t half_transpositions = 0;
  std::size_t i = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    // Both words have the same number of marked characters, so for each mark in b the scan for the
    // next mark in a finds one before the end and needs no bounds check.
    if (!b_matched[j]) continue;
    while (!a_matched[i]) ++i;
    if (a[i] != b[j]) ++half_transpositions;
    ++i;
  }
  // (m/|a| + m/|b| + (m - t)/m) / 3 over the common denominator 3·|a|·|b|·m.
  const unsigned __int128 m = matches;
  // A swapped pair shows up as two mismatches, hence the halving. For "scna" against "scan" m is 4
  // with two mismatches, so t is 1.
  const unsigned __int128 t = half_transpositions / 2;
  const unsigned __int128 la = a.size();
  const unsigned __int128 lb = b.size();
  // Continuing that example: 16·4 + 16·4 + 3·16 = 176 over 3·4·4·4 = 192, about 0.92 and well
  // above the threshold. The fraction is not reduced, since only comparisons use it.
  return {m * m * lb + m * m * la + (m - t) * la * lb, 3 * la * lb * m};
}

// The most similar candidate above the threshold; the first wins a tie.
std::optional<std::string> most_similar(std::string_view given,
                                        const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  // Starting from the threshold with a strict comparison does two jobs: a score of exactly 0.7 is
  // not offered, and a later candidate must beat the earlier one, not just equal it.
  Similarity best_score = kSimilarityThreshold;
  for (const auto& candidate : candidates) {
    const Similarity score = jaro(given, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

// --- Values ------------------------------------------------------------------------------

std::string invalid_utf8_message() { return "invalid UTF-8 was detected in one or more arguments"; }

base::Result<std::uint64_t, std::string> parse_count(std::string_view raw) {
  if (raw.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = raw;
  // One leading plus is allowed, so "+5" gives 5 while "+" alone has no digit left and is refused.
  // A minus is not stripped and fails as an invalid digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161 a next digit 5 passes and gives exactly UINT64_MAX; a 6 lowers the limit
    // to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::string("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Converts one raw word for `arg`; `usage` is shown under errors that carry it.
base::Result<Value, UsageError> convert_value(const Argument& arg, std::string_view raw,
                                              const std::string& usage) {
  const ValueParser& parser = arg.parser();
  switch (parser.kind()) {
    case ValueKind::path:
      // A path is the one kind whose bytes are not checked as UTF-8, since file names may hold
      // others. Only emptiness is refused, and without a usage line.
      if (raw.empty()) {
        return UsageError{
            fmt::format("a value is required for '{}' but none was supplied", arg.display()), {}};
      }
      return Value(std::filesystem::path(std::string(raw)));
    case ValueKind::text:
      // An empty text passes, so `--name=` for a text option stores an empty string.
      if (!base::is_valid_utf8(raw)) return UsageError{invalid_utf8_message(), usage};
      return Value(std::string(raw));
    case ValueKind::count: {
      if (!base::is_valid_utf8(raw)) return UsageError{invalid_utf8_message(), usage};
      auto count = parse_count(raw);
      if (!count) {
        return UsageError{fmt::format("invalid value '{}' for '{}': {}", base::echoed_text(raw),
                                      arg.display(), count.error()),
                          {}};
      }
      return Value(*count);
    }
    case ValueKind::socket_address: {
      if (!base::is_valid_utf8(raw)) return UsageError{invalid_utf8_message(), usage};
      auto address = parse_socket_address(raw);
      if (!address) {
        return UsageError{fmt::format("invalid value '{}' for '{}': invalid socket address syntax",
                                      base::echoed_text(raw), arg.display()),
                          {}};
      }
      return Value(*address);
    }
    case ValueKind::flag:
      // The raw word is ignored; Parser records flags directly and does not send a word here for
      // them.
      return Value(true);
    case ValueKind::choice: {
      const auto& accepted = parser.possible_values();
      for (std::size_t i = 0; i < accepted.size(); ++i) {
        // The stored index is the position in the accepted list, so that list's order is part of
        // its meaning. The type goes along with it because an index alone does not tell which set
        // of choices it belongs to.
        if (accepted[i] == raw) return Value(Choice{*parser.choice_type(), i});
      }
      // Comparison above used the raw bytes; the similarity code needs valid UTF-8, so bad bytes
      // are replaced first for the message and the tip.
      const std::string shown = base::utf8_lossy(raw);
      std::string message =
          fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]",
                      base::echoed_text(shown), arg.display(), fmt::join(accepted, ", "));
      if (auto similar = most_similar(shown, accepted)) {
        message += fmt::format("\n\n  tip: a similar value exists: '{}'", *similar);
      }
      return UsageError{std::move(message), {}};
    }
  }
  // The switch has no default, which lets a compiler warn about a new ValueKind without a case;
  // such a value would end up here.
  throw std::logic_error("unknown value kind");
}

// --- The tree with the parser's own additions --------------------------------------------

CommandNode help_command() {
  return CommandNode("help")
      .about(std::string(kHelpAbout))
      .arg(Argument::positional(std::string(kHelpCommandId), ValueParser::text())
               .one_or_more()
               .help("Print help for the subcommand(s)"));
}

bool is_family(const CommandNode& node) {
  // The second test also covers a command that demands a subcommand but declares none.
  return !node.subcommands().empty() || node.is_subcommand_required();
}

// Every command with subcommands gains a `help` subcommand, unless it declares one.
CommandNode with_help_commands(const CommandNode& node) {
  // Rebuilds the node property by property, so a new property of CommandNode must be copied here
  // too or it is lost before parsing. The builder methods work on rvalues, hence the repeated move
  // and reassignment.
  CommandNode out(node.name());
  if (node.about_text()) out = std::move(out).about(*node.about_text());
  if (node.note_text()) out = std::move(out).note(*node.note_text());
  if (node.version_text()) out = std::move(out).version(*node.version_text());
  out = std::move(out)
            .subcommand_required(node.is_subcommand_required())
            .help_when_no_args(node.is_help_when_no_args());
  for (const auto& arg : node.args()) out = std::move(out).arg(arg);
  for (const auto& sub : node.subcommands())
    out = std::move(out).subcommand(with_help_commands(sub));
  // Appended after the declared subcommands, so it comes last wherever they are listed. A declared
  // `help` wins and is copied as it stands.
  if (is_family(node) && node.find_subcommand("help") == nullptr) {
    out = std::move(out).subcommand(help_command());
  }
  return out;
}

// --- Parsing -----------------------------------------------------------------------------

bool looks_like_option(std::string_view word) { return word.size() >= 2 && word[0] == '-'; }

// "-1" after a count option is its (refused) value, not an option: no option is named by a
// digit, and the count's own message then says what is wrong with it.
bool takes_as_value(const Argument& arg, std::string_view word) {
  // A lone "-" is one byte long and so counts as a value, while "--" does not.
  if (!looks_like_option(word)) return true;
  // word[1] exists because looks_like_option has already required two bytes.
  return arg.parser().kind() == ValueKind::count && base::is_ascii_digit(word[1]);
}

// One command entered on the line. `values` and `given` run parallel to the node's arguments, and
// `node` points into the tree, which must outlive the parse.
struct Level {
  const CommandNode* node;
  std::vector<std::vector<Value>> values;  // by argument index
  // True only for arguments found on the command line. Defaults are added later, in build_matches,
  // so a default neither satisfies a required argument nor counts as a repeat.
  std::vector<bool> given;
  // Counts option values and "--" too, and a subcommand's name counts for its parent; finish
  // compares this with zero to decide on the help page.
  std::size_t words = 0;       // arguments seen after this command's name
  std::size_t positional = 0;  // index among the positional arguments being filled
  bool is_help = false;
};

// Indices and not pointers, so the pair stays usable when levels_ grows and its elements move.
struct Found {
  std::size_t level;
  std::size_t index;
};

// Handles one command line and is meant for a single run(). A handler that returns an Exit ends
// the parse; std::nullopt means carry on with the next word.
class Parser {
 public:
  Parser(const CommandNode& root, const std::vector<std::string>& argv) : argv_(argv) {
    // The root level goes in first and stays, so back() and front() on levels_ are valid
    // throughout. It is pushed as not help, so help_for_names cannot pop it.
    push(root, false);
  }

  ParseOutcome run() {
    // Word 0 is the program path. The index moves on before the word is handled, which lets
    // take_option consume the following word as a value by advancing it again.
    for (next_ = 1; next_ < argv_.size();) {
      const std::string& word = argv_[next_++];
      levels_.back().words++;
      std::optional<Exit> stop;
      // This test has to come before the prefix test, which "--" would also pass. After the first
      // "--" every word is positional, a second "--" included.
      if (!only_positional_ && word == "--") {
        only_positional_ = true;
      } else if (!only_positional_ && word.rfind("--", 0) == 0) {
        stop = long_option(word);
      } else if (!only_positional_ && looks_like_option(word)) {
        stop = short_options(word);
      } else {
        stop = positional(word);
      }
      if (stop) return std::move(*stop);
    }
    return finish();
  }

 private:
  void push(const CommandNode& node, bool is_help) {
    // Both vectors are sized to the argument count at once, so an argument's index can be used
    // without a check. The push may reallocate levels_, which invalidates a Level reference taken
    // earlier.
    Level level{&node, {}, {}, 0, 0, is_help};
    level.values.resize(node.args().size());
    level.given.resize(node.args().size(), false);
    levels_.push_back(std::move(level));
  }

  CommandPath path() const {
    CommandPath out;
    for (const auto& level : levels_) out.push_back(level.node);
    return out;
  }

  // Describes the path reached so far, so the same mistake shows a different usage line before and
  // after a subcommand's name.
  std::string usage() const { return internal::usage_line(path()); }

  Exit error(std::string message) const {
    // Attaches the usage line; callers that want the message without one call usage_exit
    // themselves.
    return usage_exit(UsageError{std::move(message), usage()});
  }

  Exit help(Stream stream, int status) const {
    return Exit{internal::help_page(path()), stream, status};
  }

  // An option of the current command, or a global option of any command above it.
  template <typename Match>
  std::optional<Found> find_option(Match match) const {
    const std::size_t current = levels_.size() - 1;
    // Goes from the innermost level outwards, so a command's own option hides a global one of the
    // same name above it. The decrement sits in the condition because an unsigned index cannot
    // fall below zero.
    for (std::size_t l = levels_.size(); l-- > 0;) {
      const auto& args = levels_[l].node->args();
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].is_positional() || (l != current && !args[i].is_global())) continue;
        if (match(args[i])) return Found{l, i};
      }
    }
    return std::nullopt;
  }

  const Argument& argument(Found found) const {
    return levels_[found.level].node->args()[found.index];
  }

  bool at_top() const { return levels_.size() == 1; }
  // Version is answered only before a subcommand is entered; after that, `--version` and `-V` are
  // looked up like other options.
  bool has_version() const { return at_top() && levels_.front().node->version_text().has_value(); }

  std::optional<Exit> long_option(const std::string& word) {
    const std::size_t equals = word.find('=');
    // Splits at the first "=", so "--max=5" has it at index 5 and takes 3 characters, "max". Later
    // equals signs belong to the value, and "--max=" attaches an empty value, which differs from
    // attaching none.
    const std::string name =
        word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::optional<std::string> attached;
    if (equals != std::string::npos) attached = word.substr(equals + 1);

    // Tested before the declared options and acted on at once: help wins over mistakes further
    // right, but a mistake further left has already ended the parse.
    if (name == "help" || (name == "version" && has_version())) {
      if (attached) return unexpected_value(*attached, "--" + name);
      return name == "help" ? help(Stream::standard_output, 0) : version();
    }
    auto found = find_option([&](const Argument& arg) { return arg.long_name() == name; });
    if (!found) return unknown_option(word, name);
    return take_option(*found, attached);
  }

  std::optional<Exit> short_options(const std::string& word) {
    // Walks a cluster of letters. Flags let the walk go on; the first option that takes a value
    // claims the rest of the word, so in "-ab" the "b" is a value if `a` takes one.
    for (std::size_t pos = 1; pos < word.size(); ++pos) {
      const char c = word[pos];
      if (c == 'h') return help(Stream::standard_output, 0);
      if (c == 'V' && has_version()) return version();
      auto found = find_option([&](const Argument& arg) { return arg.short_name() == c; });
      if (!found) return error(fmt::format("unexpected argument '{}' found", shown_word(word)));
      const Argument& arg = argument(*found);
      if (arg.is_flag()) {
        if (auto stop = record(*found, Value(true))) return stop;
        continue;
      }
      std::optional<std::string> attached;
      if (pos + 1 < word.size()) {
        // An optional "=" is skipped, so "-o=x" and "-ox" both give "x". For "-o=" the start
        // equals the word's length, which substr allows and answers with an empty string.
        attached = word.substr(word[pos + 1] == '=' ? pos + 2 : pos + 1);
      }
      return take_option(*found, attached);
    }
    return std::nullopt;
  }

  // The value of an option comes after "=" or as the next word; a next word that looks like
  // an option is never taken as a value, except a negative number for a count.
  std::optional<Exit> take_option(Found found, const std::optional<std::string>& attached) {
    const Argument& arg = argument(found);
    if (arg.is_flag()) {
      if (attached) return unexpected_value(*attached, arg.display());
      return record(found, Value(true));
    }
    // Checked before a value is looked for, so a second use is reported as a repeat even if its
    // value is missing or wrong.
    if (auto stop = check_repeat(found)) return stop;
    std::string raw;
    if (attached) {
      // An attached value is taken whatever it looks like, so "--name=-x" is the way to pass a
      // value that begins with a dash.
      raw = *attached;
    } else if (next_ < argv_.size() && takes_as_value(arg, argv_[next_])) {
      raw = argv_[next_++];
      // This word bypasses the loop in run(), so it is counted here.
      levels_.back().words++;
    } else {
      std::string message =
          fmt::format("a value is required for '{}' but none was supplied", arg.display());
      const auto& possible = arg.parser().possible_values();
      if (!possible.empty()) {
        message += fmt::format("\n  [possible values: {}]", fmt::join(possible, ", "));
      }
      return usage_exit(UsageError{std::move(message), {}});
    }
    auto value = convert_value(arg, raw, usage());
    if (!value) return usage_exit(value.error());
    return record(found, std::move(*value));
  }

  std::optional<Exit> check_repeat(Found found) const {
    const Argument& arg = argument(found);
    // Only `once` refuses a second use; repeatable arguments gather their values in command-line
    // order.
    if (levels_[found.level].given[found.index] && arg.occurrences() == Occurrences::once) {
      return error(fmt::format("the argument '{}' cannot be used multiple times", arg.display()));
    }
    return std::nullopt;
  }

  std::optional<Exit> record(Found found, Value value) {
    // take_option has already checked options with values, but flags come here directly and depend
    // on this test.
    if (auto stop = check_repeat(found)) return stop;
    Level& level = levels_[found.level];
    level.given[found.index] = true;
    level.values[found.index].push_back(std::move(value));
    return std::nullopt;
  }

  std::optional<Exit> positional(const std::string& word) {
    Level& level = levels_.back();
    const CommandNode& node = *level.node;
    // For a command with subcommands every positional word is read as a subcommand name, even
    // after "--", so positional arguments declared on such a command are not filled.
    if (!node.subcommands().empty()) {
      const CommandNode* sub = node.find_subcommand(word);
      if (sub == nullptr) {
        std::string message =
            fmt::format("the subcommand '{}' wasn't recognized", shown_word(word));
        std::vector<std::string> names;
        for (const auto& s : node.subcommands()) names.push_back(s.name());
        if (auto similar = most_similar(base::utf8_lossy(word), names)) {
          message += fmt::format("\n\n  tip: a similar subcommand exists: '{}'", *similar);
        }
        return error(std::move(message));
      }
      // Name, argument count and id must all fit, so a declared `help` of another shape is parsed
      // as an ordinary command. `level` must not be used after this push, since levels_ may have
      // moved.
      push(*sub, sub->name() == "help" && sub->args().size() == 1 &&
                     sub->args().front().id() == kHelpCommandId);
      return std::nullopt;
    }
    const auto& args = node.args();
    std::size_t seen = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!args[i].is_positional()) continue;
      // Skips the positionals already filled: with level.positional at 1, the first one seen
      // compares 0 < 1 and is passed over, the second 1 < 1 and takes the word.
      if (seen++ < level.positional) continue;
      auto value = convert_value(args[i], word, usage());
      if (!value) return usage_exit(value.error());
      level.given[i] = true;
      level.values[i].push_back(std::move(*value));
      // A one_or_more argument does not advance, so it takes every later positional word and has
      // to be the last positional declared.
      if (args[i].occurrences() != Occurrences::one_or_more) level.positional++;
      return std::nullopt;
    }
    return error(fmt::format("unexpected argument '{}' found", shown_word(word)));
  }

  Exit unexpected_value(const std::string& value, const std::string& display) const {
    return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                             shown_word(value), display));
  }

  Exit unknown_option(const std::string& word, const std::string& name) const {
    std::string message = fmt::format("unexpected argument '{}' found", shown_word(word));
    std::vector<std::string> names;
    const std::size_t current = levels_.size() - 1;
    for (std::size_t l = 0; l < levels_.size(); ++l) {
      for (const auto& arg : levels_[l].node->args()) {
        // Offers what find_option would accept here, less the hidden options, so a tip does not
        // reveal those or name an option that is invalid at this point.
        if (arg.is_positional() || arg.is_hidden() || (l != current && !arg.is_global())) continue;
        names.push_back(arg.long_name());
      }
    }
    // help and version are not declared arguments, so they are added by hand under the conditions
    // long_option uses.
    names.emplace_back("help");
    if (has_version()) names.emplace_back("version");
    if (auto similar = most_similar(base::utf8_lossy(name), names)) {
      message += fmt::format("\n\n  tip: a similar argument exists: '--{}'", *similar);
    }
    return error(std::move(message));
  }

  Exit version() const {
    const CommandNode& root = *levels_.front().node;
    return Exit{fmt::format("{} {}\n", root.name(), root.version_text().value_or("")),
                Stream::standard_output, 0};
  }

  ParseOutcome finish() {
    const Level& last = levels_.back();
    const CommandNode& node = *last.node;
    // Comes before the other checks so that a bare command shows its help page and not a complaint
    // about what is absent. It goes to standard error with status 2, since nothing was run.
    if (node.is_help_when_no_args() && last.words == 0) return help(Stream::standard_error, 2);
    // Looking at the last level is enough: each level above it has a subcommand, or there would be
    // no level below.
    if (node.is_subcommand_required()) {
      std::vector<std::string> names;
      for (const auto& s : node.subcommands()) names.push_back(s.name());
      return error(
          fmt::format("a subcommand is required but one was not provided\n  [subcommands: {}]",
                      fmt::join(names, ", ")));
    }
    std::vector<std::string> missing;
    // Walks all levels and collects before reporting, so the user sees every absent argument in
    // one message, outermost command first.
    for (const auto& level : levels_) {
      const auto& args = level.node->args();
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].is_required() && !level.given[i]) missing.push_back("  " + args[i].display());
      }
    }
    if (!missing.empty()) {
      return error(fmt::format("the following required arguments were not provided:\n{}",
                               fmt::join(missing, "\n")));
    }
    // Follows the required check, so `help NAME` still fails if a command above it lacks a
    // required argument.
    if (last.is_help) return help_for_names();
    return build_matches();
  }

  // `help NAME...`: the help of the named command below the one that holds `help`.
  ParseOutcome help_for_names() {
    // Moved out before the pop because its values are still needed. With the help level gone, the
    // path ends at the command whose subcommands are to be searched.
    const Level help_level = std::move(levels_.back());
    levels_.pop_back();
    std::vector<std::string> names;
    // front() exists because is_help is set only for a node with exactly one argument. With no
    // names given the list is empty and the parent's own page is printed.
    for (const auto& value : help_level.values.front())
      names.push_back(std::get<std::string>(value));
    for (const auto& name : names) {
      const CommandNode* sub = levels_.back().node->find_subcommand(name);
      if (sub == nullptr) return error(fmt::format("the subcommand '{}' wasn't recognized", name));
      // Each name is looked up below the one before, so `help workflow decide` leaves both on the
      // path and prints the page of the last.
      push(*sub, false);
    }
    return help(Stream::standard_output, 0);
  }

  ArgMatches build_matches() {
    std::optional<ArgMatches> below;
    std::string below_name;
    // Works from the innermost level outwards, since each level's matches are moved into those of
    // its parent. For `workflow decide`, decide goes into workflow, workflow into the root, and
    // the root is returned.
    for (std::size_t l = levels_.size(); l-- > 0;) {
      Level& level = levels_[l];
      ArgMatches matches;
      const auto& args = level.node->args();
      for (std::size_t i = 0; i < args.size(); ++i) {
        auto& values = level.values[i];
        if (!level.given[i]) {
          // A flag left out gets an explicit false, so its reader finds one value either way.
          if (args[i].is_flag()) {
            values.emplace_back(false);
          } else if (args[i].default_text()) {
            auto value = convert_value(args[i], *args[i].default_text(), "");
            // A default that its own parser refuses is a mistake in the declared tree and not the
            // user's, hence an exception. It shows up only when the argument is left out.
            if (!value) throw std::logic_error("default of '" + args[i].id() + "' does not parse");
            values.push_back(std::move(*value));
          }
        }
        // Stored even when empty, so ArgMatches::values returns null only for an id that the
        // command does not declare.
        matches.set_values(args[i].id(), std::move(values));
      }
      if (below) matches.set_subcommand(below_name, std::move(*below));
      below = std::move(matches);
      below_name = level.node->name();
    }
    return std::move(*below);
  }

  const std::vector<std::string>& argv_;
  std::vector<Level> levels_;
  std::size_t next_ = 1;
  // Once set it stays set, across subcommands too.
  bool only_positional_ = false;
};

}  // namespace

// --- Declarations ------------------------------------------------------------------------

ValueParser ValueParser::choice(std::type_index type, std::vector<std::string> accepted) {
  ValueParser parser(ValueKind::choice);
  parser.accepted_ = std::move(accepted);
  parser.choice_type_ = type;
  return parser;
}

Argument::Argument(std::string id, ValueParser parser, bool positional)
    : id_(std::move(id)), parser_(std::move(parser)), positional_(positional) {
  // An id such as "data_dir" gives the option --data-dir, while the matches keep the underscore
  // form as their key. A positional keeps an empty long name.
  if (!positional_) {
    long_name_ = id_;
    std::replace(long_name_.begin(), long_name_.end(), '_', '-');
  }
  if (!is_flag()) {
    value_name_ = id_;
    // Maps ASCII letters by hand, so the result does not depend on the locale.
    std::transform(value_name_.begin(), value_name_.end(), value_name_.begin(), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
  }
}

Argument Argument::option(std::string id, ValueParser parser) {
  return Argument(std::move(id), std::move(parser), false);
}
Argument Argument::positional(std::string id, ValueParser parser) {
  return Argument(std::move(id), std::move(parser), true);
}
Argument Argument::flag(std::string id) {
  return Argument(std::move(id), ValueParser::flag(), false);
}

// The setters can be called only on an rvalue and return by value, which suits chains on a
// temporary; a named object has to be moved in and assigned back.
Argument Argument::short_name(char name) && {
  short_name_ = name;
  return std::move(*this);
}
Argument Argument::required() && {
  required_ = true;
  return std::move(*this);
}
Argument Argument::repeatable() && {
  // Shares one field with one_or_more(), so the later call of the two decides.
  occurrences_ = Occurrences::repeatable;
  return std::move(*this);
}
Argument Argument::one_or_more() && {
  occurrences_ = Occurrences::one_or_more;
  return std::move(*this);
}
Argument Argument::default_value(std::string text) && {
  // Kept as text and converted in build_matches through the same convert_value as a typed word.
  default_ = std::move(text);
  return std::move(*this);
}
Argument Argument::hidden() && {
  hidden_ = true;
  return std::move(*this);
}
Argument Argument::global() && {
  global_ = true;
  return std::move(*this);
}
Argument Argument::help(std::string text) && {
  help_ = std::move(text);
  return std::move(*this);
}

std::string Argument::display() const {
  // A required INPUTS taking several words shows as "<INPUTS>...", an optional one as
  // "[INPUTS]...". The same form serves error messages and the list of missing arguments.
  if (positional_) {
    const std::string name = required_ ? "<" + value_name_ + ">" : "[" + value_name_ + "]";
    return occurrences_ == Occurrences::one_or_more ? name + "..." : name;
  }
  if (is_flag()) return "--" + long_name_;
  return "--" + long_name_ + " <" + value_name_ + ">";
}

CommandNode CommandNode::about(std::string text) && {
  about_ = std::move(text);
  return std::move(*this);
}
CommandNode CommandNode::note(std::string text) && {
  note_ = std::move(text);
  return std::move(*this);
}
CommandNode CommandNode::version(std::string text) && {
  version_ = std::move(text);
  return std::move(*this);
}
CommandNode CommandNode::arg(Argument argument) && {
  // Declaration order matters: positionals are filled in this order, and the index is how Parser
  // refers to an argument.
  args_.push_back(std::move(argument));
  return std::move(*this);
}
CommandNode CommandNode::subcommand(CommandNode command) && {
  subcommands_.push_back(std::move(command));
  return std::move(*this);
}
CommandNode CommandNode::subcommand_required(bool on) && {
  subcommand_required_ = on;
  return std::move(*this);
}
CommandNode CommandNode::help_when_no_args(bool on) && {
  help_when_no_args_ = on;
  return std::move(*this);
}

const CommandNode* CommandNode::find_subcommand(std::string_view name) const {
  for (const auto& sub : subcommands_) {
    // Points into this node's own vector, so the result is good only while the node lives and no
    // subcommand is added to it.
    if (sub.name() == name) return &sub;
  }
  return nullptr;
}

// --- Matches -----------------------------------------------------------------------------

ArgMatches::ArgMatches() = default;
ArgMatches::ArgMatches(ArgMatches&&) noexcept = default;
ArgMatches& ArgMatches::operator=(ArgMatches&&) noexcept = default;
ArgMatches::~ArgMatches() = default;

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::remove_subcommand() {
  if (!subcommand_) return std::nullopt;
  // Moving the pointer out leaves the member null, so a second call returns std::nullopt.
  auto sub = std::move(subcommand_);
  return std::make_pair(std::move(sub->name), std::move(sub->matches));
}

void ArgMatches::set_values(std::string id, std::vector<Value> values) {
  // Replaces whatever the id held before; values are not appended.
  values_[std::move(id)] = std::move(values);
}

std::vector<Value>* ArgMatches::values(std::string_view id) {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  // Held on the heap because a Subcommand contains an ArgMatches in turn, and a class cannot
  // contain itself by value.
  subcommand_ = std::make_unique<Subcommand>(Subcommand{std::move(name), std::move(matches)});
}

std::vector<Value> ArgMatches::remove_values(std::string_view id) {
  auto it = values_.find(id);
  if (it == values_.end()) return {};
  // Leaves the entry in place with an empty vector, so a later read finds the id but no values. An
  // unknown id gives an empty result as well.
  return std::exchange(it->second, {});
}

void ArgMatches::kind_mismatch(std::string_view id) {
  // Signals that a reader asked for a type other than the declared kind gives, a mismatch between
  // code and tree that no command line can repair.
  throw std::logic_error(fmt::format("argument '{}' read as another kind than declared", id));
}

// --- Entry -------------------------------------------------------------------------------

Exit usage_exit(const UsageError& error) {
  std::string text = "error: " + error.message;
  // Blocks are parted by blank lines: the error, the usage if there is one, then the hint. An
  // unset usage drops its block with its blank line.
  if (error.usage) text += "\n\nUsage: " + *error.usage;
  text += "\n\n";
  text += kMoreInformation;
  text += '\n';
  return Exit{std::move(text), Stream::standard_error, 2};
}

ParseOutcome parse_args(const CommandNode& root, const std::vector<std::string>& argv) {
  // Parser keeps pointers into this local copy. That is sound because the outcome owns its strings
  // and values, so nothing refers to the tree after the return.
  const CommandNode tree = with_help_commands(root);
  return Parser(tree, argv).run();
}

}  // namespace tallyport::main::cli
