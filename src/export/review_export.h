#pragma once

// The export writers of one review: CSV (safe to open in a spreadsheet), JSON with every
// object's keys in byte order, plain text with one value per line, and the HTML report.
//
// Every writer builds the whole file in memory; the entry points then replace the target
// atomically, so an error never leaves a partial file. Selection: with `kept_only` only
// keep decisions, otherwise every indicator, always in review order. Values are shown
// defanged when the settings' `defang` is set.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "model/profile.h"
#include "model/review.h"
#include "model/validation.h"

namespace tallyport::export_ {

inline constexpr std::string_view kUnknownFormatMessage = "Choose csv, json, txt, or html";

// The standard column set with `defang` of the review's own profile: the settings that the
// named formats use.
model::ExportSettings standard_export_settings(const model::Review& review);

// The CSV table: a header of the columns' headings, then one record per selected indicator.
// Fails when the column list does not validate.
base::Result<std::string> render_csv_export(const model::Review& review,
                                            const model::ExportSettings& settings, bool kept_only);

// One row object per indicator, in the given order. Only `defang` of `settings` is read.
std::vector<base::json::Value> collect_json_export_rows(
    const std::vector<const model::Indicator*>& indicators, const model::ExportSettings& settings);

// The pretty JSON document with a final line feed. Only `defang` of `settings` is read.
base::Result<std::string> render_json_export(const model::Review& review,
                                             const model::ExportSettings& settings, bool kept_only);

// The display values joined by line feeds with a final one; nothing for an empty selection.
std::string render_text_export(const model::Review& review, const model::ExportSettings& settings,
                               bool kept_only);

// The bytes of `format` ("csv", "json", "txt", "text" or "html", ASCII case ignored) with the
// standard settings. The review is not validated here.
base::Result<std::string> render_review_export(const model::Review& review, std::string_view format,
                                               bool kept_only);

// Renders `format` with `render_review_export` and replaces `target`.
base::Status export_review_as(const model::Review& review, const std::filesystem::path& target,
                              std::string_view format, bool kept_only);

// Validates the review (without the deep re-analysis), then `export_review_as`.
base::Status export_review(const model::Review& review, const std::filesystem::path& target,
                           std::string_view format, bool kept_only,
                           const model::ReviewValidationServices& engine);

// Validates the review, then writes the CSV table with the columns and `defang` of the
// review's own profile.
base::Status export_review_custom_csv(const model::Review& review,
                                      const std::filesystem::path& target, bool kept_only,
                                      const model::ReviewValidationServices& engine);

// The same without validating the review.
base::Status export_review_custom_csv_as(const model::Review& review,
                                         const std::filesystem::path& target, bool kept_only);

}  // namespace tallyport::export_
