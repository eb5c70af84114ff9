#pragma once

// A command-line parser over a declared tree of commands. The tree is plain data
// (`CommandNode` with `Argument`s); `parse_args` matches an argument vector against it and
// returns either the matches or the text, stream and status with which the process ends
// (help, version or a usage error). It never prints and never exits.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "main/cli/socket_address.h"

namespace tallyport::main::cli {

enum class ValueKind : std::uint8_t { path, text, count, socket_address, flag, choice };

// A word of a closed value set: which set (the enumeration type it stands for) and its
// position in the set's accepted texts.
struct Choice {
  std::type_index type;
  std::size_t index;
  bool operator==(const Choice&) const = default;
};

// One converted value. Paths keep their bytes; texts are valid UTF-8.
using Value =
    std::variant<std::filesystem::path, std::string, std::uint64_t, SocketAddress, bool, Choice>;

// Converts one raw argument to its kind. Copyable; the same parser may serve many arguments.
class ValueParser {
 public:
  static ValueParser path() { return ValueParser(ValueKind::path); }
  static ValueParser text() { return ValueParser(ValueKind::text); }
  static ValueParser count() { return ValueParser(ValueKind::count); }
  static ValueParser socket_address() { return ValueParser(ValueKind::socket_address); }
  static ValueParser flag() { return ValueParser(ValueKind::flag); }
  // Exactly one of `accepted`, compared byte for byte; `type` names the enumeration whose
  // members are in the same order.
  static ValueParser choice(std::type_index type, std::vector<std::string> accepted);

  ValueKind kind() const { return kind_; }
  // The accepted texts of a choice, in order; empty for the other kinds.
  const std::vector<std::string>& possible_values() const { return accepted_; }
  std::optional<std::type_index> choice_type() const { return choice_type_; }

 private:
  explicit ValueParser(ValueKind kind) : kind_(kind) {}

  ValueKind kind_;
  std::vector<std::string> accepted_;
  std::optional<std::type_index> choice_type_;
};

enum class Occurrences : std::uint8_t {
  once,
  repeatable,   // an option that may be given any number of times
  one_or_more,  // a positional argument taking every remaining positional word
};

class Argument {
 public:
  // An option written `--id` with underscores as hyphens, its value shown as `<ID>`.
  static Argument option(std::string id, ValueParser parser);
  static Argument positional(std::string id, ValueParser parser);
  static Argument flag(std::string id);

  Argument short_name(char name) &&;
  Argument required() &&;
  Argument repeatable() &&;
  Argument one_or_more() &&;
  Argument default_value(std::string text) &&;
  Argument hidden() &&;
  // Accepted before or after any subcommand name, at every depth, and listed in every help.
  Argument global() &&;
  Argument help(std::string text) &&;

  const std::string& id() const { return id_; }
  bool is_positional() const { return positional_; }
  bool is_flag() const { return parser_.kind() == ValueKind::flag; }
  const std::string& long_name() const { return long_name_; }
  std::optional<char> short_name() const { return short_name_; }
  const ValueParser& parser() const { return parser_; }
  bool is_required() const { return required_; }
  Occurrences occurrences() const { return occurrences_; }
  const std::optional<std::string>& default_text() const { return default_; }
  bool is_hidden() const { return hidden_; }
  bool is_global() const { return global_; }
  const std::string& help_text() const { return help_; }

  // How messages and usage name the argument: "--output <OUTPUT>", "--all", "<REVIEW>",
  // "<INPUTS>...", "[COMMAND]...".
  std::string display() const;

 private:
  Argument(std::string id, ValueParser parser, bool positional);

  std::string id_;
  ValueParser parser_;
  bool positional_;
  std::string long_name_;
  std::optional<char> short_name_;
  std::string value_name_;
  bool required_ = false;
  Occurrences occurrences_ = Occurrences::once;
  std::optional<std::string> default_;
  bool hidden_ = false;
  bool global_ = false;
  std::string help_;
};

class CommandNode {
 public:
  explicit CommandNode(std::string name) : name_(std::move(name)) {}

  CommandNode about(std::string text) &&;
  // A paragraph that the help page shows below the options: what the options do together,
  // where no one option's help can say it.
  CommandNode note(std::string text) &&;
  CommandNode version(std::string text) &&;
  CommandNode arg(Argument argument) &&;
  CommandNode subcommand(CommandNode command) &&;
  // A family: parsing fails unless a subcommand is chosen.
  CommandNode subcommand_required(bool on) &&;
  // A family given with nothing after its name prints its help as a usage error.
  CommandNode help_when_no_args(bool on) &&;

  const std::string& name() const { return name_; }
  const std::optional<std::string>& about_text() const { return about_; }
  const std::optional<std::string>& note_text() const { return note_; }
  const std::optional<std::string>& version_text() const { return version_; }
  const std::vector<Argument>& args() const { return args_; }
  const std::vector<CommandNode>& subcommands() const { return subcommands_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_help_when_no_args() const { return help_when_no_args_; }
  const CommandNode* find_subcommand(std::string_view name) const;

 private:
  std::string name_;
  std::optional<std::string> about_;
  std::optional<std::string> note_;
  std::optional<std::string> version_;
  std::vector<Argument> args_;
  std::vector<CommandNode> subcommands_;
  bool subcommand_required_ = false;
  bool help_when_no_args_ = false;
};

// A refusal of the command line: the message after "error: ", possibly several lines, and
// whether the usage of the command is shown below it.
struct UsageError {
  std::string message;
  std::optional<std::string> usage;
  bool operator==(const UsageError&) const = default;
};

enum class Stream : std::uint8_t { standard_output, standard_error };

// What the process writes and its exit status, when parsing ends it.
struct Exit {
  std::string text;
  Stream stream;
  int status;
  bool operator==(const Exit&) const = default;
};

// "error: ", the message, the usage when given, and the pointer to --help; status 2.
Exit usage_exit(const UsageError& error);

// The values of one command level, and the chosen subcommand with its own matches.
// Values are taken out by id; a value read as another kind than the tree declares is a
// defect of the program and throws std::logic_error.
class ArgMatches {
 public:
  struct Subcommand;

  ArgMatches();
  ArgMatches(ArgMatches&&) noexcept;
  ArgMatches& operator=(ArgMatches&&) noexcept;
  ~ArgMatches();

  bool has_subcommand() const { return subcommand_ != nullptr; }
  // The chosen subcommand (name and matches), moved out; none when there is none.
  std::optional<std::pair<std::string, ArgMatches>> remove_subcommand();

  // The single value of `id` (the given one or the default); none when absent or not declared.
  template <typename T>
  std::optional<T> remove_one(std::string_view id) {
    auto values = remove_values(id);
    if (values.empty()) return std::nullopt;
    return convert<T>(std::move(values.front()), id);
  }
  // Every value of `id` in command-line order.
  template <typename T>
  std::vector<T> remove_many(std::string_view id) {
    std::vector<T> out;
    for (auto& value : remove_values(id)) out.push_back(convert<T>(std::move(value), id));
    return out;
  }

  // Used by the parser.
  void set_values(std::string id, std::vector<Value> values);
  std::vector<Value>* values(std::string_view id);
  void set_subcommand(std::string name, ArgMatches matches);

 private:
  std::vector<Value> remove_values(std::string_view id);

  template <typename T>
  static T convert(Value&& value, std::string_view id) {
    if constexpr (std::is_enum_v<T>) {
      auto* choice = std::get_if<Choice>(&value);
      if (choice == nullptr || choice->type != std::type_index(typeid(T))) kind_mismatch(id);
      return static_cast<T>(choice->index);
    } else {
      auto* held = std::get_if<T>(&value);
      if (held == nullptr) kind_mismatch(id);
      return std::move(*held);
    }
  }
  [[noreturn]] static void kind_mismatch(std::string_view id);

  std::map<std::string, std::vector<Value>, std::less<>> values_;
  std::unique_ptr<Subcommand> subcommand_;
};

struct ArgMatches::Subcommand {
  std::string name;
  ArgMatches matches;
};

using ParseOutcome = std::variant<ArgMatches, Exit>;

// Matches `argv` (the program path first, then the arguments, each as raw bytes) against
// `root`. Every command level gains -h/--help; `root` alone gains -V/--version when it has a
// version; every command with subcommands gains a `help` subcommand.
ParseOutcome parse_args(const CommandNode& root, const std::vector<std::string>& argv);

}  // namespace tallyport::main::cli
