#pragma once

// Records the program reads back from files and columns that other parts wrote: saved
// team sign-ins, bearer-token files and the stored context of an agent job. They skip
// members they do not declare, so older and newer writers stay readable, and report a
// failure with its line and column rather than a path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/json_record.h"

namespace tallyport::server::api {

// One saved team sign-in of the desktop. The texts are taken as written; the team client
// validates them. The token is no longer written to the file (it lives in the secret store);
// one that files of earlier versions hold is still read.
struct Account {
  static constexpr std::string_view kRecordName = "Account";
  std::string origin;
  std::string user_id;
  std::string name;
  std::string role;
  std::string token;
  bool remembered = false;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("origin"), s.origin);
    v(model::required("user_id"), s.user_id);
    v(model::required("name"), s.name);
    v(model::required("role"), s.role);
    v(model::defaulted("token"), s.token);
    v(model::defaulted("remembered"), s.remembered);
  }
};

// The JSON form of a bearer-token file: any object with a `token`, such as a whole
// credential answer, reads as its token alone.
struct TokenFile {
  static constexpr std::string_view kRecordName = "TokenFile";
  std::string token;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("token"), s.token);
  }
};

struct ProviderMessage {
  static constexpr std::string_view kRecordName = "ProviderMessage";
  static constexpr bool kRefuseUnknown = true;
  std::string role;
  std::string content;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("role"), s.role);
    v(model::required("content"), s.content);
  }
};

// What an agent job sends to its model provider, as stored with the job.
struct ContextSnapshot {
  static constexpr std::string_view kRecordName = "ContextSnapshot";
  std::string system;
  std::vector<ProviderMessage> messages;
  std::optional<std::string> workflow_id;
  std::optional<std::int64_t> context_revision;
  bool context_truncated = false;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("system"), s.system);
    v(model::required("messages"), s.messages);
    v(model::nullable("workflow_id"), s.workflow_id);
    v(model::nullable("context_revision"), s.context_revision);
    v(model::required("context_truncated"), s.context_truncated);
  }
};

// Whole texts: the record (or the array of sign-ins), then only white space. Errors read
// "{message} at line {line} column {column}".
base::Result<std::vector<Account>> read_signins(std::string_view text);
base::Result<TokenFile> read_token_file(std::string_view text);
base::Result<ContextSnapshot> read_context_snapshot(std::string_view text);

}  // namespace tallyport::server::api

// Compiled once, in client_records_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<server::api::Account>;
extern template struct JsonCodec<server::api::TokenFile>;
extern template struct JsonCodec<server::api::ProviderMessage>;
extern template struct JsonCodec<server::api::ContextSnapshot>;
}  // namespace tallyport::model
