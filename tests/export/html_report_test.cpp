#include "export/html_report.h"

#include <gtest/gtest.h>

#include "export/fixture_files.h"

namespace tallyport::export_ {
namespace {

using testing::golden_review;
using testing::read_fixture;

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(HtmlReportTest, GoldenFullReport) {
  EXPECT_EQ(render_html_report(golden_review(), model::ExportSettings{}, false),
            read_fixture("review.all.html"));
}

TEST(HtmlReportTest, EscapeHtml) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {R"(& < > " ')", "&amp; &lt; &gt; &quot; &#39;"},
      {"&amp;", "&amp;amp;"},
      {"plain text, with\nline feed", "plain text, with\nline feed"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;
}

TEST(HtmlReportTest, KeptOnlyListsKeepRowsButCountsEverything) {
  model::ExportSettings refanged;
  refanged.defang = false;
  const std::string page = render_html_report(golden_review(), refanged, true);
  EXPECT_NE(page.find("<p><strong>1</strong> kept \xC2\xB7 <strong>1</strong> excluded \xC2\xB7 "
                      "<strong>1</strong> need review</p>"),
            std::string::npos);
  EXPECT_NE(page.find("This report shows kept entries only. Display values are refanged.</p>"),
            std::string::npos);
  EXPECT_EQ(count_of(page, "<tr><td>"), 1u);
  EXPECT_NE(page.find("<tr><td><small>domain</small><code>login.evil.example</code></td>"),
            std::string::npos);
  // Evidence stays as found whatever the display form.
  EXPECT_NE(page.find("<p>Original: <code>login[.]evil[.]example</code></p>"), std::string::npos);
}

TEST(HtmlReportTest, EmptyReviewHasEmptyTableAndNoDiagnostics) {
  model::Review review;
  review.id = "r-0";
  review.title = "Nothing";
  review.profile_hash = "h";
  const std::string page = render_html_report(review, model::ExportSettings{}, false);
  EXPECT_NE(page.find("<strong>0</strong> kept \xC2\xB7 <strong>0</strong> excluded \xC2\xB7 "
                      "<strong>0</strong> need review"),
            std::string::npos);
  const std::string tail =
      "<th>Evidence and context</th></tr></thead><tbody></tbody></table>"
      "<p class=\"muted\">Review r-0 \xC2\xB7 Profile SHA-256 h</p></html>";
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
  EXPECT_EQ(page.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tallyport::export_
