/*
 * Renders the usage line and the help page of the last node in a command path, whose earlier nodes
 * supply the command prefix and the inherited global options. Rows of left and right text are
 * collected first and then aligned section by section. The path must hold at least one node,
 * because its back is read unconditionally.
 */
#include "main/cli/internal/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tallyport::main::cli::internal {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two columns, the right one starting two blanks after the widest left entry.
void append_section(std::string& out, std::string_view title, const Rows& rows) {
  // A section without rows prints nothing, not even its title.
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  out += '\n';
  out += title;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    out += "  ";
    out += left;
    if (!right.empty()) {
      // With a widest entry of 12 and a left text of 5, 12 - 5 + 2 = 9 blanks follow. The width is
      // at least every left size, so the unsigned subtraction cannot wrap.
      out.append(width - left.size() + 2, ' ');
      out += right;
    }
    out += '\n';
  }
}

std::string describe(const Argument& arg) {
  std::vector<std::string> parts;
  if (!arg.help_text().empty()) parts.push_back(arg.help_text());
  // Empty defaults, such as that of --reason, are not shown.
  if (arg.default_text() && !arg.default_text()->empty() && !arg.is_flag()) {
    parts.push_back(fmt::format("[default: {}]", *arg.default_text()));
  }
  const auto& possible = arg.parser().possible_values();
  if (!possible.empty()) {
    parts.push_back(fmt::format("[possible values: {}]", fmt::join(possible, ", ")));
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

std::string option_left(const Argument& arg) {
  // The four blanks take the place of a prefix such as `-o, `, so long names line up.
  std::string left = arg.short_name() ? fmt::format("-{}, ", *arg.short_name()) : "    ";
  return left + arg.display();
}

// Global options of the ancestors, which every command below them accepts.
std::vector<const Argument*> inherited_globals(const CommandPath& path) {
  std::vector<const Argument*> out;
  // Stops before the last node, whose own arguments help_page already lists.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    for (const auto& arg : path[i]->args()) {
      if (arg.is_global()) out.push_back(&arg);
    }
  }
  return out;
}

}  // namespace

std::string usage_line(const CommandPath& path) {
  std::string out;
  for (const auto* node : path) {
    if (!out.empty()) out += ' ';
    out += node->name();
  }
  const CommandNode& node = *path.back();
  out += " [OPTIONS]";
  // Required options come before the positionals: `case publish` shows its output option, then the
  // id. Optional ones are covered by [OPTIONS].
  for (const auto& arg : node.args()) {
    if (!arg.is_positional() && arg.is_required() && !arg.is_hidden()) out += " " + arg.display();
  }
  for (const auto& arg : node.args()) {
    if (arg.is_positional() && !arg.is_hidden()) out += " " + arg.display();
  }
  if (!node.subcommands().empty() || node.is_subcommand_required()) {
    out += node.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
  }
  return out;
}

std::string help_page(const CommandPath& path) {
  const CommandNode& node = *path.back();
  std::string out;
  if (node.about_text()) out += *node.about_text() + "\n\n";
  out += "Usage: " + usage_line(path) + "\n";

  Rows commands;
  for (const auto& sub : node.subcommands()) {
    commands.emplace_back(sub.name(), sub.about_text().value_or(""));
  }
  append_section(out, "Commands", commands);

  Rows positionals;
  Rows options;
  for (const auto& arg : node.args()) {
    if (arg.is_hidden()) continue;
    if (arg.is_positional()) {
      positionals.emplace_back(arg.display(), describe(arg));
    } else {
      options.emplace_back(option_left(arg), describe(arg));
    }
  }
  for (const auto* arg : inherited_globals(path)) {
    if (!arg->is_hidden()) options.emplace_back(option_left(*arg), describe(*arg));
  }
  options.emplace_back("-h, --help", "Print help");
  // A path of one node is the root, so subcommand pages never list the version option.
  if (path.size() == 1 && node.version_text())
    options.emplace_back("-V, --version", "Print version");
  append_section(out, "Arguments", positionals);
  append_section(out, "Options", options);
  if (node.note_text()) out += "\n" + *node.note_text() + "\n";
  return out;
}

}  // namespace tallyport::main::cli::internal
