#include "server/api/client_records.h"

#include "model/json_codec.h"

namespace tallyport::server::api {
namespace {

template <typename T>
base::Result<T> read_whole(std::string_view text) {
  auto record = model::from_json_bytes<T>(text);
  if (!record) return record.error().to_error();
  return std::move(*record);
}

}  // namespace

base::Result<std::vector<Account>> read_signins(std::string_view text) {
  base::json::JsonReader reader(text, base::json::JsonReader::Holding::bytes);
  std::vector<Account> accounts;
  auto status = model::read_member(reader, accounts);
  if (status) status = reader.finish();
  if (!status) return status.error().to_error();
  return accounts;
}

base::Result<TokenFile> read_token_file(std::string_view text) {
  return read_whole<TokenFile>(text);
}

base::Result<ContextSnapshot> read_context_snapshot(std::string_view text) {
  return read_whole<ContextSnapshot>(text);
}

}  // namespace tallyport::server::api
