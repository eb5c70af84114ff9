/*
 * Writes one review as a single HTML page: head and style sheet, decision counts, a table with one
 * row per selected indicator, then import diagnostics and a closing line. Text gathers in one
 * buffer that is handed to the caller's `put` in pieces, and optional breaks let the caller add
 * text at two fixed places. An error from `put` or from a break ends the writing. The string
 * version runs the same writer with a `put` that appends, so both give the same page.
 */
#include "export/html_report.h"

#include "export/internal/selection.h"

namespace tallyport::export_ {

namespace {

// Ends inside the open title element, so the title must be the next thing written. The policy
// blocks scripts, images and outside style sheets; adding one of these to the page would need a
// change here too.
constexpr std::string_view kHeadOpen =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; style-src 'unsafe-inline'\"><title>";

// The selectors .keep, .exclude and .needs_review must equal the texts that model::as_text gives
// for the decision states, since the decision cell uses that text as its class.
constexpr std::string_view kStyleSheet =
    "body{font:15px/1.5 system-ui,sans-serif;background:#f7f9fa;color:#14242d;margin:36px "
    "auto;max-width:1240px;padding:0 "
    "24px}h1{font-size:30px}.muted{color:#526671}table{border-collapse:collapse;width:100%;"
    "background:white}th,td{border:1px solid "
    "#d6dfe3;padding:10px;text-align:left;vertical-align:top;overflow-wrap:anywhere}th{"
    "background:#e8f0f0}code{white-space:pre-wrap}.keep{color:#12664e}.exclude{color:#a1443c}."
    "needs_review{color:#8b5b09}small{display:block;margin-top:6px}details{margin:8px "
    "0}summary{cursor:pointer}@media print{body{margin:0;font-size:10pt}}";

// " · ": a space, U+00B7 and a space.
constexpr std::string_view kDot = " \xC2\xB7 ";

// Each input character is looked at once, so the ampersand of a replacement is never escaped
// again. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

base::Status write_html_report(const model::Review& review, const model::ExportSettings& settings,
                               bool kept_only, const HtmlPut& put, const HtmlBreaks& breaks) {
  const auto counts = review.decision_counts();
  // The text not yet put; given out once it holds a piece, and wherever a break is.
  std::string out;
  const auto flush = [&]() -> base::Status {
    // Nothing waiting means no call, so `put` never receives an empty piece from here.
    if (out.empty()) return base::Ok{};
    // `put` sees a view of the buffer that is cleared right after, so it must use or copy the text
    // before it returns.
    base::Status written = put(out);
    out.clear();
    return written;
  };
  const auto at_break = [&](const std::function<base::Status()>& at) -> base::Status {
    if (!at) return base::Ok{};
    // The waiting text goes out first; otherwise whatever the break puts would land ahead of page
    // text that belongs before it.
    TP_TRY_STATUS(flush());
    return at();
  };
  auto esc = [&out](std::string_view text) { append_escaped(out, text); };

  out += kHeadOpen;
  esc(review.title);
  out += "</title><style>";
  out += kStyleSheet;
  out += "</style>";
  TP_TRY_STATUS(at_break(breaks.at_heading));
  out += "<h1>";
  esc(review.title);
  out += "</h1><p class=\"muted\">Tallyport 0.5.3";
  out += kDot;
  out += "Local review report";
  out += kDot;
  esc(review.created_at);
  out += "</p><p><strong>";
  out += std::to_string(counts.keep);
  out += "</strong> kept";
  out += kDot;
  out += "<strong>";
  out += std::to_string(counts.exclude);
  out += "</strong> excluded";
  out += kDot;
  out += "<strong>";
  out += std::to_string(counts.needs_review);
  out += "</strong> need review</p>";
  out +=
      "<p>These are extracted candidates and analyst decisions. Warning-list matches supply "
      "context; they are not reputation verdicts. ";
  out +=
      kept_only ? "This report shows kept entries only." : "This report includes the full review.";
  out += " Display values are ";
  out += settings.defang ? "defanged" : "refanged";
  out += ".</p>";
  out +=
      "<table><thead><tr><th>Type / indicator</th><th>Decision</th><th>Evidence and "
      "context</th></tr></thead><tbody>";

  for (const model::Indicator* indicator : internal::select_indicators(review, kept_only)) {
    const std::string_view decision = model::as_text(indicator->decision.state);
    out += "<tr><td><small>";
    out += model::as_text(indicator->kind);
    out += "</small><code>";
    // Escaping comes after defanging, so the defanging works on the stored value and not on HTML
    // entities.
    esc(internal::display_value(*indicator, settings.defang));
    out += "</code></td><td class=\"";
    // Goes in unescaped as class and label because it is the text of an enum value, not text taken
    // from the review.
    out += decision;
    out += "\"><strong>";
    out += decision;
    out += "</strong><p>";
    esc(indicator->decision.reason);
    out += "</p></td><td>";
    for (const auto& finding : indicator->findings) {
      out += "<p><strong>";
      esc(finding.code);
      out += "</strong>: ";
      esc(finding.message);
      out += "</p>";
    }
    for (const auto& o : indicator->observations) {
      out += "<details><summary>";
      esc(o.source_name);
      out += kDot;
      esc(o.location);
      out += "</summary><p>Original: <code>";
      esc(o.raw);
      out += "</code></p><p><code>";
      esc(o.context);
      out += "</code></p><small>Source SHA-256: ";
      esc(o.source_sha256);
      out += "</small></details>";
    }
    out += "</td></tr>";
    // Checked only between rows, so a row is never split and a piece can exceed the limit: 60,000
    // waiting bytes plus a row of 10,000 go out as one piece of 70,000.
    if (out.size() >= kHtmlPieceBytes) TP_TRY_STATUS(flush());
  }
  out += "</tbody></table>";

  // Issues belong to the import as a whole, so they are listed in full even when only kept
  // indicators are shown.
  if (!review.issues.empty()) {
    out += "<h2>Import diagnostics</h2><ul>";
    for (const auto& issue : review.issues) {
      out += "<li>";
      esc(issue.source_name);
      out += kDot;
      esc(issue.location);
      out += ": ";
      esc(issue.message);
      out += " <code>";
      esc(issue.raw);
      out += "</code></li>";
    }
    out += "</ul>";
  }

  out += "<p class=\"muted\">Review ";
  esc(review.id);
  out += kDot;
  out += "Profile SHA-256 ";
  esc(review.profile_hash);
  out += "</p>";
  TP_TRY_STATUS(at_break(breaks.at_end));
  out += "</html>";
  // The closing tag is still waiting at this point, so a last call of `put` follows even when the
  // break before it has emptied the buffer.
  return flush();
}

std::string render_html_report(const model::Review& review, const model::ExportSettings& settings,
                               bool kept_only) {
  std::string page;
  // Only an estimate to save reallocations: 100 indicators reserve 55,296 bytes, and the string
  // grows past that when needed.
  page.reserve(4096 + review.indicators.size() * 512);
  // Putting into a string never fails.
  (void)write_html_report(review, settings, kept_only, [&page](std::string_view text) {
    page.append(text);
    return base::Status(base::Ok{});
  });
  return page;
}

}  // namespace tallyport::export_
