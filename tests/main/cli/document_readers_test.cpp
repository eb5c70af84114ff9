// The commands that a refusal of a file of the wrong kind names as its readers or its writer
// are commands of the declared tree, with the option that takes the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/enum_members.h"
#include "main/cli/command_tree.h"
#include "model/document_kind.h"

namespace tallyport::main::cli {
namespace {

// Where `named` fails to parse in `tree`: the word or option that is missing, or "" where the
// command and its option are declared.
std::string missing_in(const CommandNode& tree, const model::CommandName& named) {
  const CommandNode* node = &tree;
  for (std::string_view word : named.words) {
    if (word.empty()) continue;
    node = node->find_subcommand(word);
    if (node == nullptr) return std::string(word);
  }
  if (!node->subcommands().empty()) return "a subcommand";
  if (named.option.empty()) return "";
  const bool declared = std::any_of(node->args().begin(), node->args().end(), [&](const auto& arg) {
    return !arg.is_positional() && "--" + arg.long_name() == named.option;
  });
  return declared ? "" : std::string(named.option);
}

TEST(DocumentReadersTest, EveryNamedCommandParsesInTheCommandTree) {
  const CommandNode tree = build_cli();
  std::size_t named = 0;
  for (std::size_t i = 0; i < base::enum_member_count<model::DocumentKind>(); ++i) {
    const auto kind = static_cast<model::DocumentKind>(i);
    std::vector<model::CommandName> commands(model::readers_of(kind).begin(),
                                             model::readers_of(kind).end());
    if (const auto writer = model::writer_of(kind)) commands.push_back(*writer);
    for (const model::CommandName& command : commands) {
      EXPECT_EQ(missing_in(tree, command), "") << command.text() << " of kind " << i;
      ++named;
    }
  }
  // The walk reaches the table.
  EXPECT_GT(named, 0u);
}

// The check itself refuses what the tree lacks.
TEST(DocumentReadersTest, ACommandOrOptionOutsideTheTreeIsFound) {
  const CommandNode tree = build_cli();
  const struct {
    model::CommandName command;
    std::string missing;
  } cases[] = {
      {{{"workflow", "prepare"}, "--baseline"}, ""},
      {{{"scan"}, {}}, ""},
      {{{"workflow", "prepare"}, "--base"}, "--base"},
      {{{"workflow", "ready"}, {}}, "ready"},
      {{{"restore"}, {}}, "restore"},
      {{{"workflow"}, {}}, "a subcommand"},
      {{{"priority"}, "--output"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(missing_in(tree, c.command), c.missing) << c.command.text();
}

}  // namespace
}  // namespace tallyport::main::cli
