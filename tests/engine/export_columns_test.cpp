/*
 * Checks which lists of output columns validate_export_columns accepts and the exact error text it
 * gives for the others. A table pairs each list with its expected error, and a loop runs through
 * the rows and labels a failure with its row. Rows with two faults, or with limits met exactly,
 * fix the order of the checks and their inclusive bounds.
 */
#include "engine/export_columns.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using model::ExportColumn;

TEST(ExportColumnsTest, ChecksCountFieldsAndHeadingsInOrder) {
  const std::string headings = "Column headings must be from 1 to 200 bytes.";
  const ExportColumn value{"value", "indicator"};
  const struct {
    const char* label;
    std::vector<ExportColumn> columns;
    std::string error;  // empty: valid
  } cases[] = {
      {"standard set", model::ExportSettings{}.columns, ""},
      {"same field twice", {value, value}, ""},
      {"32 columns", std::vector<ExportColumn>(32, value), ""},
      {"200-byte heading", {{"id", std::string(200, 'h')}}, ""},
      {"none", {}, "The number of output columns must be from 1 to 32."},
      {"33 columns", std::vector<ExportColumn>(33, value),
       "The number of output columns must be from 1 to 32."},
      {"case matters", {value, {"Value", "v"}}, "Unknown output column Value"},
      {"field before heading", {{"tsv", ""}}, "Unknown output column tsv"},
      {"201-byte heading", {{"id", std::string(201, 'h')}}, headings},
      {"spaces only", {{"id", " \u2028 "}}, headings},
      {"empty heading before a later bad field", {{"id", ""}, {"nope", "x"}}, headings},
  };
  for (const auto& c : cases) {
    // ErrorText gives "<no error>" for a success, so a row's empty expected error is turned into
    // that text first.
    EXPECT_EQ(testing::ErrorText(validate_export_columns(c.columns)),
              c.error.empty() ? "<no error>" : c.error)
        << c.label;
  }
}

}  // namespace
}  // namespace tallyport::engine
