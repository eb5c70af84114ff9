/*
 * Checks the HTML form of a review in five ways: the whole page against a stored golden file, the
 * same page written in pieces through a callback, the escaping of markup characters, the kept-only
 * form, and the page of an empty review. The string from render_html_report is the reference: the
 * pieces handed over by write_html_report are joined in the order they arrive and must equal it.
 * Where a test needs a different review it changes its own copy of the golden one, so the tests
 * share no state.
 */
#include "export/html_report.h"

#include <gtest/gtest.h>

#include "export/fixture_files.h"

namespace tallyport::export_ {
namespace {

using testing::golden_review;
using testing::read_fixture;

// Counts matches that do not overlap, since each search resumes after the end of the last match:
// "aa" is found once in "aaa". The needle must not be empty, or the search would stay at one place
// and not end.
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

// The page put piece by piece is the page made whole, and text put at the breaks lands where
// the first heading and the closing tag begin, on a review whose page spans many pieces.
TEST(HtmlReportTest, PagePutInPiecesIsThePageWithItsBreaks) {
  model::Review review = golden_review();
  // The rows are copied first because a vector must not be given iterators into itself to insert.
  // With the golden review's three entries, 400 more copies make 1,203 rows.
  const std::vector<model::Indicator> rows = review.indicators;
  for (int i = 0; i < 400; ++i) {
    review.indicators.insert(review.indicators.end(), rows.begin(), rows.end());
  }
  for (const bool kept_only : {false, true}) {
    const std::string page = render_html_report(review, model::ExportSettings{}, kept_only);
    ASSERT_GT(page.size(), 4 * kHtmlPieceBytes);
    std::vector<std::string> pieces;
    const HtmlPut put = [&pieces](std::string_view text) {
      pieces.emplace_back(text);
      return base::Status(base::Ok{});
    };
    ASSERT_TRUE(write_html_report(review, model::ExportSettings{}, kept_only, put).has_value());
    std::string joined;
    for (const auto& piece : pieces) {
      // A piece may run past kHtmlPieceBytes but not reach twice that. On a page of more than four
      // such sizes this bound alone proves only three pieces, so the count is checked separately
      // below.
      EXPECT_LT(piece.size(), 2 * kHtmlPieceBytes);
      joined += piece;
    }
    EXPECT_EQ(joined, page);
    EXPECT_GT(pieces.size(), 4u);

    pieces.clear();
    // Both breaks write through the same callback as the page, so their marks fall into the list
    // in the order of writing.
    const HtmlBreaks breaks{[&] { return put("[heading]"); }, [&] { return put("[end]"); }};
    ASSERT_TRUE(
        write_html_report(review, model::ExportSettings{}, kept_only, put, breaks).has_value());
    joined.clear();
    for (const auto& piece : pieces) joined += piece;
    std::string spliced = page;
    // Each place is searched for in the string as it then stands, so the first insertion cannot
    // leave the second with a stale offset.
    spliced.insert(spliced.rfind("</html>"), "[end]");
    spliced.insert(spliced.find("<h1>"), "[heading]");
    EXPECT_EQ(joined, spliced);
  }
  // A failing put ends the page with its error.
  const HtmlPut full = [](std::string_view) { return base::Status(base::Error("disk full")); };
  const base::Status failed = write_html_report(review, model::ExportSettings{}, false, full);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "disk full");
}

TEST(HtmlReportTest, EscapeHtml) {
  // An ampersand is escaped wherever it stands, even in text that looks escaped already, so
  // escaping twice is not the same as escaping once. Line feeds pass through unchanged.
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
  // The heading row is made of th cells, so this pattern counts body rows only.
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
  // The footer follows the closing table tag directly, so comparing the end of the page also shows
  // that no section stands between them.
  const std::string tail =
      "<th>Evidence and context</th></tr></thead><tbody></tbody></table>"
      "<p class=\"muted\">Review r-0 \xC2\xB7 Profile SHA-256 h</p></html>";
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
  EXPECT_EQ(page.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tallyport::export_
