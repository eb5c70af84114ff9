#pragma once

// The HTML review report: one self-contained page on one line. Its Content-Security-Policy
// allows only the inline style sheet, so the page runs no script and loads nothing; every
// text taken from the review goes through `escape_html`.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/profile.h"
#include "model/review.h"

namespace tallyport::export_ {

// "&" first, then "<", ">", '"' and "'" as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;".
std::string escape_html(std::string_view text);

// The page for the indicators selected by `kept_only`; the decision counts always cover the
// whole review. Of `settings` only `defang` is read. No line feed is added anywhere.
std::string render_html_report(const model::Review& review, const model::ExportSettings& settings,
                               bool kept_only);

// The same page given to `put` as it is made, a piece of about `kHtmlPieceBytes` at a time, so
// that a large review's page is never held whole. Where a break is set, the text so far is put
// and the break is called: `at_heading` where the page's first heading begins, `at_end` where
// its closing tag begins, each free to put text of its own there.
inline constexpr std::size_t kHtmlPieceBytes = std::size_t{1} << 16;
using HtmlPut = std::function<base::Status(std::string_view)>;
struct HtmlBreaks {
  std::function<base::Status()> at_heading;
  std::function<base::Status()> at_end;
};
base::Status write_html_report(const model::Review& review, const model::ExportSettings& settings,
                               bool kept_only, const HtmlPut& put, const HtmlBreaks& breaks = {});

}  // namespace tallyport::export_
