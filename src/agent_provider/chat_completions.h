#pragma once

// The team server's one client for model providers: a managed agent's request checked, sent
// once to an OpenAI-compatible chat-completions endpoint, and its answer turned into one chat
// reply of at most 4,000 characters; every failure is a fixed code with a fixed user text. The
// client knows nothing of the team database: a `ProviderCall` brings everything.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_provider/provider_endpoint.h"
#include "base/json/value.h"
#include "base/json/writer.h"

namespace tallyport::agent_provider {

inline constexpr std::size_t kMaxCallMessages = 32;
inline constexpr std::uint32_t kMaxOutputTokens = 4096;
inline constexpr std::size_t kMaxModelBytes = 200;
inline constexpr std::size_t kMaxKeyBytes = 8192;
inline constexpr std::size_t kMaxContextBytes = 65536;
inline constexpr std::size_t kMaxAnswerBytes = 1048576;
inline constexpr std::size_t kMaxReplyChars = 4000;
inline constexpr std::string_view kShortenedNotice =
    "\n\n[Reply shortened to fit team chat. Ask a narrower follow-up for more detail.]";
inline constexpr std::string_view kUserAgent = "Tallyport-Agent/0.5.3";

struct ProviderMessage {
  std::string role;
  std::string content;

  // {"role":…,"content":…}, compact, in that order.
  void write_json(base::json::JsonWriter& writer) const;
};

struct ProviderCall {
  std::string endpoint;
  std::string model;
  std::string system;
  std::vector<ProviderMessage> messages;
  std::string token_limit_field;
  std::optional<std::string> api_key;
  std::uint32_t max_output_tokens = 0;
};

struct ChatCompletion {
  std::string text;
  std::string model;
  bool truncated = false;
};

using ProviderOutcome = std::variant<ChatCompletion, ProviderFailure>;

// The proxies of the environment, read once by the program that starts the client.
struct ProviderProxies {
  std::string http_proxy;   // HTTP_PROXY, else ALL_PROXY
  std::string https_proxy;  // HTTPS_PROXY, else ALL_PROXY
  std::string no_proxy;     // NO_PROXY
};
// Each variable in upper case, else in lower case.
ProviderProxies proxies_from_environment();

struct ProviderSettings {
  // The provider host for which "auto" sends max_completion_tokens; none when empty.
  std::string max_completion_tokens_host;
  ProviderProxies proxies;
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::milliseconds total_timeout{60000};
};

// At most 8,192 bytes, unchanged by trimming, and without control characters.
bool is_clean_provider_text(std::string_view text);
// Whether a message has a role other than exactly "user" or "assistant".
bool find_non_chat_role(const std::vector<ProviderMessage>& messages);
// The "text" of an object whose "type" is "text", when it is a string.
std::optional<std::string_view> text_of_content_part(const base::json::Value& part);
// The texts of the text parts of a list, in order.
std::vector<std::string_view> collect_text_parts(const base::json::Value::Array& parts);

// One decoded answer; `model` is the requested model, trimmed.
ProviderOutcome parse_chat_completion(const base::json::Value& answer, std::string_view model);

// One blocking exchange with the provider, never retried. The call, key included, is dropped
// when it returns.
ProviderOutcome call_chat_completions(ProviderCall call, const ProviderSettings& settings);

}  // namespace tallyport::agent_provider
