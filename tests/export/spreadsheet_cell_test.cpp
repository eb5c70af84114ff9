#include "export/spreadsheet_cell.h"

#include <gtest/gtest.h>

namespace tallyport::export_ {
namespace {

TEST(SpreadsheetCellTest, GuardsFormulaStartsOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"=SUM(A1:A2)", "'=SUM(A1:A2)"},
      {"  -1", "'  -1"},
      {"+1", "'+1"},
      {"@heading", "'@heading"},
      // Leading Unicode white space is looked through: NBSP, IDEOGRAPHIC SPACE, NEL.
      {"\xC2\xA0\xE3\x80\x80\xC2\x85=1", "'\xC2\xA0\xE3\x80\x80\xC2\x85=1"},
      {"\tplain", "'\tplain"},
      {"\nplain", "'\nplain"},
      {"\rplain", "'\rplain"},
      {"\t=1", "'\t=1"},  // one apostrophe, even when both rules apply
      {" plain", " plain"},
      {"a=b", "a=b"},
      {"a-b", "a-b"},
      {"'=1", "'=1"},
      {"", ""},
      {"   ", "   "},
      // ZERO WIDTH SPACE is not white space, so the "=" is not first.
      {"\xE2\x80\x8B=1", "\xE2\x80\x8B=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(spreadsheet_safe_cell(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tallyport::export_
