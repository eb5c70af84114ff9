/*
 * Turns results into pretty JSON text and sends it to the console. The json_pretty_text overloads
 * build the text, and print_pretty_text adds the line feed and writes.
 */
#include "main/printing.h"

#include "model/results.h"

namespace tallyport::main {

base::Result<base::json::Value> path_to_string(const std::filesystem::path& path) {
  TP_TRY_ASSIGN(std::string text, model::path_to_string(path));
  return base::json::Value(std::move(text));
}

base::Result<std::string> json_pretty_text(const base::json::Value& value) {
  return base::json::to_pretty(value);
}

base::Result<std::string> json_pretty_text(const FeedPullResult& result) {
  // Called for its check alone: a path that is not UTF-8 fails here, before the native bytes are
  // written as a JSON string below.
  TP_TRY_STATUS(model::path_to_string(result.output));
  std::string out;
  base::json::JsonWriter writer(out, base::json::JsonWriter::Style::pretty);
  // Keys appear in the order written here, so moving a pair changes the printed output.
  writer.begin_object();
  writer.key("release_id");
  writer.string(result.release_id);
  writer.key("output");
  writer.string(result.output.native());
  writer.key("digest");
  writer.string(result.digest);
  writer.key("cached");
  writer.boolean(result.cached);
  writer.key("active");
  writer.u64(result.active);
  writer.key("added");
  writer.u64(result.added);
  writer.key("updated");
  writer.u64(result.updated);
  writer.key("removed");
  writer.u64(result.removed);
  writer.end_object();
  return out;
}

base::Status print_pretty_text(Console& console, std::string text) {
  text.push_back('\n');
  return write_result(console, text);
}

}  // namespace tallyport::main
