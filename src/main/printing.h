#pragma once

// Results printed on standard output as pretty JSON with one final line feed, and the
// conversion of file paths into the JSON strings of such results.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/result.h"
#include "deployment/feed_pull.h"
#include "main/console.h"
#include "model/json_record.h"

namespace tallyport::main {

// The path's bytes as a JSON string, neither normalised nor made absolute; fails with
// "path contains invalid UTF-8 characters" when they are not UTF-8.
base::Result<base::json::Value> path_to_string(const std::filesystem::path& path);

using FeedPullResult = deployment::FeedPullResult;

// The pretty JSON text of a value, without a final line feed. Assembled objects (generic
// values) come out with their keys in byte order at every level.
base::Result<std::string> json_pretty_text(const base::json::Value& value);
base::Result<std::string> json_pretty_text(const FeedPullResult& result);

template <model::JsonRecord T>
base::Result<std::string> json_pretty_text(const T& record) {
  return model::to_pretty(record);
}

// A list prints as an array of its elements' pretty forms, in order.
template <model::JsonRecord T>
base::Result<std::string> json_pretty_text(const std::vector<T>& records) {
  std::string out;
  base::json::JsonWriter writer(out, base::json::JsonWriter::Style::pretty);
  writer.begin_array();
  for (const auto& record : records) model::write_json(writer, record);
  writer.end_array();
  return out;
}

// Writes pretty text and one line feed to standard output as one write.
base::Status print_pretty_text(Console& console, std::string text);

// Prints the value's pretty JSON text and one line feed; a value that cannot be written
// prints nothing.
template <typename T>
base::Status print_json_pretty(Console& console, const T& value) {
  auto text = json_pretty_text(value);
  if (!text) return std::move(text).error();
  return print_pretty_text(console, std::move(text).value());
}

}  // namespace tallyport::main
