#pragma once

// The HTML review report: one self-contained page on one line. Its Content-Security-Policy
// allows only the inline style sheet, so the page runs no script and loads nothing; every
// text taken from the review goes through `escape_html`.

#include <string>
#include <string_view>

#include "model/profile.h"
#include "model/review.h"

namespace tallyport::export_ {

// "&" first, then "<", ">", '"' and "'" as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;".
std::string escape_html(std::string_view text);

// The page for the indicators selected by `kept_only`; the decision counts always cover the
// whole review. Of `settings` only `defang` is read. No line feed is added anywhere.
std::string render_html_report(const model::Review& review, const model::ExportSettings& settings,
                               bool kept_only);

}  // namespace tallyport::export_
