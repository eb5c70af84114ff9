/*
 * Carries one provider exchange from unchecked input to either a chat reply or a fixed failure.
 * `call_chat_completions` runs `checked_request` first, so bad input costs no network traffic; it
 * then builds the body, sends it through `base::http`, maps transport and status failures to the
 * constants below, and hands the decoded JSON to `parse_chat_completion`. The functions share no
 * mutable state: proxies are read from the environment separately and arrive with the settings.
 * Size and control-character limits apply both to what is sent and to what the provider returns.
 */
#include "agent_provider/chat_completions.h"

#include <cstdlib>
#include <utility>

#include "base/http.h"
#include "base/json/reader.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"

namespace tallyport::agent_provider {

namespace json = base::json;
using Json = json::Value;

namespace {

constexpr ProviderFailure kInvalidRequest{
    "invalid_request", "Check the agent model, output limit, and conversation context."};
constexpr ProviderFailure kInvalidCredentials{
    "invalid_credentials", "The saved provider key is invalid. Replace it in Agents."};
constexpr ProviderFailure kContextTooLarge{
    "context_too_large",
    "This agent request exceeds the conversation context limit. Start a shorter reply thread."};
constexpr ProviderFailure kClientUnavailable{"client_unavailable",
                                             "The provider connection could not be initialized."};
// Shares its code with `kStatusTimeout`, but here no response head arrived, so it is unknown
// whether the provider acted on the request.
constexpr ProviderFailure kSendTimeout{
    "provider_timeout",
    "The agent provider timed out. The request may have been processed; retry only when you are "
    "ready to send it again."};
constexpr ProviderFailure kSendFailed{
    "provider_unavailable",
    "The agent provider could not be reached. Check its URL, certificate, and server connection."};
constexpr ProviderFailure kAuthentication{
    "provider_authentication",
    "The provider rejected access. Check the saved API key and model permissions in Agents."};
constexpr ProviderFailure kStatusTimeout{
    "provider_timeout", "The provider timed out. This request is not retried automatically."};
constexpr ProviderFailure kRateLimit{
    "provider_rate_limit",
    "The provider's rate or quota limit was reached. Wait or adjust the provider account before "
    "retrying."};
constexpr ProviderFailure kRedirect{
    "redirect_refused",
    "The provider redirected the request. Configure its final API base URL; redirects are not "
    "followed."};
constexpr ProviderFailure kServiceUnavailable{
    "provider_unavailable", "The provider reported an unavailable service. Try again later."};
constexpr ProviderFailure kRejected{
    "provider_rejected",
    "The provider rejected the request. Check the model name, API base URL, and token-limit "
    "compatibility in Agents."};
constexpr ProviderFailure kTooLarge{"response_too_large",
                                    "The provider response exceeded the permitted size."};
// This failure and the next two share the code `invalid_response`; only the message tells them
// apart.
constexpr ProviderFailure kUnreadBody{"invalid_response",
                                      "The provider response could not be read completely."};
constexpr ProviderFailure kNotJson{"invalid_response",
                                   "The provider returned an invalid chat response."};
constexpr ProviderFailure kNoCompletion{"invalid_response",
                                        "The provider did not return a chat completion."};
constexpr ProviderFailure kNoText{
    "no_text_reply",
    "The provider returned no text. Choose a text-chat model or increase its output limit. Tool "
    "calls are not executed by this connector."};

// 79 is the length of `kShortenedNotice` in characters, its two line feeds included: 3,921 kept
// characters plus 79 make exactly 4,000. A change to the notice's length must be matched here.
constexpr std::size_t kKeptReplyChars = kMaxReplyChars - 79;

// The order matters: 504 has to be taken as a timeout before the 5xx range claims it. A status
// that no case names, such as 300, 400 or 404, ends as a rejection.
ProviderFailure status_failure(long status) {
  if (status == 401 || status == 403) return kAuthentication;
  if (status == 408 || status == 504) return kStatusTimeout;
  if (status == 429) return kRateLimit;
  if (status >= 301 && status <= 399) return kRedirect;
  if (status >= 500 && status <= 599) return kServiceUnavailable;
  return kRejected;
}

std::string environment(const char* upper, const char* lower) {
  const char* value = std::getenv(upper);
  // A variable that is set but empty counts as unset, so the lower-case name still gets its turn.
  if (value == nullptr || *value == '\0') value = std::getenv(lower);
  return value == nullptr ? std::string() : std::string(value);
}

// Without characters below U+0020 other than tab, line feed and carriage return, and without
// U+007F to U+009F.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // Decodes whole characters because a test on single bytes would damage text: "É" is the bytes
    // C3 89, and 89 taken alone lies in the removed range. The call moves `at` past the character,
    // so `start` to `at` are its original bytes.
    const char32_t cp = base::utf8_next(text, at);
    const bool kept_break = cp == '\t' || cp == '\n' || cp == '\r';
    if ((cp < 0x20 && !kept_break) || (cp >= 0x7F && cp <= 0x9F)) continue;
    out.append(text.substr(start, at - start));
  }
  return out;
}

// The byte length of the first `count` characters of `text`, or none when it is shorter.
std::optional<std::size_t> prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count; ++n) {
    // Reached only when the text ends early: three characters asked for five give none, while
    // asked for three they give the full byte length, as the loop has ended by then.
    if (at >= text.size()) return std::nullopt;
    base::utf8_next(text, at);
  }
  return at;
}

// `limit_field` becomes a JSON key as it stands, so the caller must already have resolved "auto"
// to a real field name.
std::string request_body(const ProviderCall& call, std::string_view limit_field,
                         std::string_view model) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::Style::compact);
  w.begin_object();
  w.key(limit_field);
  w.u64(call.max_output_tokens);
  w.key("messages");
  w.begin_array();
  auto message = [&](std::string_view role, std::string_view content) {
    w.begin_object();
    w.key("content");
    w.string(content);
    w.key("role");
    w.string(role);
    w.end_object();
  };
  // The system text goes first, even when empty, and the conversation follows in its given order.
  message("system", call.system);
  for (const ProviderMessage& m : call.messages) message(m.role, m.content);
  w.end_array();
  w.key("model");
  w.string(model);
  w.key("store");
  w.boolean(false);
  w.key("stream");
  w.boolean(false);
  w.end_object();
  return out;
}

// The checks before anything is sent, in their order; the request URL when they pass.
std::variant<base::Url, ProviderFailure> checked_request(const ProviderCall& call) {
  auto base_url = normalize_provider_endpoint(call.endpoint);
  if (const auto* failure = std::get_if<ProviderFailure>(&base_url)) return *failure;
  auto url = base::parse_url(std::get<std::string>(base_url) + "/chat/completions");
  if (!url) return ProviderFailure{"invalid_endpoint", kEndpointUnreadable};
  // The limit counts the bytes before trimming, although the trimmed name is the one sent.
  if (base::trim(call.model).empty() || call.model.size() > kMaxModelBytes ||
      find_control_character(call.model)) {
    return kInvalidRequest;
  }
  if (call.max_output_tokens < 1 || call.max_output_tokens > kMaxOutputTokens) {
    return kInvalidRequest;
  }
  if (call.messages.empty() || call.messages.size() > kMaxCallMessages) return kInvalidRequest;
  if (call.token_limit_field != "auto" && call.token_limit_field != "max_tokens" &&
      call.token_limit_field != "max_completion_tokens") {
    return kInvalidRequest;
  }
  if (find_non_chat_role(call.messages)) return kInvalidRequest;
  // The key ends up in a header line, so a line break in it must stop the call here. An empty key
  // passes and later means that no Authorization header is added.
  if (call.api_key && !is_clean_provider_text(*call.api_key)) return kInvalidCredentials;
  std::size_t context = call.system.size();
  for (const ProviderMessage& m : call.messages) {
    context += m.content.size();
    if (context > kMaxContextBytes) break;
  }
  // Bytes count, not characters, and the limit itself is allowed: 65,000 bytes of system text with
  // a 536-byte message pass, with 537 bytes they do not.
  if (context > kMaxContextBytes) return kContextTooLarge;
  return std::move(url).value();
}

}  // namespace

void ProviderMessage::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.key("role");
  w.string(role);
  w.key("content");
  w.string(content);
  w.end_object();
}

ProviderProxies proxies_from_environment() {
  ProviderProxies out;
  const std::string all = environment("ALL_PROXY", "all_proxy");
  out.http_proxy = environment("HTTP_PROXY", "http_proxy");
  if (out.http_proxy.empty()) out.http_proxy = all;
  out.https_proxy = environment("HTTPS_PROXY", "https_proxy");
  if (out.https_proxy.empty()) out.https_proxy = all;
  out.no_proxy = environment("NO_PROXY", "no_proxy");
  return out;
}

bool is_clean_provider_text(std::string_view text) {
  // Equal sizes mean that trimming removed nothing: " abc" has 4 bytes against 3 and fails.
  return text.size() <= kMaxKeyBytes && base::trim(text).size() == text.size() &&
         !find_control_character(text);
}

bool find_non_chat_role(const std::vector<ProviderMessage>& messages) {
  for (const ProviderMessage& m : messages) {
    if (m.role != "user" && m.role != "assistant") return true;
  }
  return false;
}

// Returns a view, not a copy, so the part has to outlive the result; the same holds for the list
// from `collect_text_parts`.
std::optional<std::string_view> text_of_content_part(const Json& part) {
  if (!part.is_object()) return std::nullopt;
  const Json* type = part.find("type");
  const Json* text = part.find("text");
  if (type == nullptr || !type->is_string() || type->as_string() != "text") return std::nullopt;
  if (text == nullptr || !text->is_string()) return std::nullopt;
  return std::string_view(text->as_string());
}

std::vector<std::string_view> collect_text_parts(const Json::Array& parts) {
  std::vector<std::string_view> out;
  for (const Json& part : parts) {
    if (auto text = text_of_content_part(part)) out.push_back(*text);
  }
  return out;
}

// Only the first choice is read. A missing or empty list of choices is no completion at all,
// whereas a choice without usable text is `kNoText`, so the user gets the advice that fits.
ProviderOutcome parse_chat_completion(const Json& answer, std::string_view model) {
  const Json* choices = answer.is_object() ? answer.find("choices") : nullptr;
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) {
    return kNoCompletion;
  }
  const Json& choice = choices->as_array().front();
  const Json* message = choice.is_object() ? choice.find("message") : nullptr;
  // A message that is not an object is treated as absent and leads to `kNoText` below.
  if (message != nullptr && !message->is_object()) message = nullptr;

  std::string raw;
  const Json* content = message ? message->find("content") : nullptr;
  if (content != nullptr && content->is_string()) {
    raw = content->as_string();
  } else if (content != nullptr && content->is_array()) {
    // Joined with one line feed between parts.
    const std::vector<std::string_view> parts = collect_text_parts(content->as_array());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) raw += '\n';
      raw.append(parts[i]);
    }
  } else if (const Json* refusal = message ? message->find("refusal") : nullptr;
             refusal != nullptr && refusal->is_string()) {
    // Reached only when the content is neither a string nor a list, for example null, so a refusal
    // never replaces content that is present.
    raw = refusal->as_string();
  }

  // Controls go before trimming, since one at the edge could otherwise shield the spaces behind
  // it. `text` is a view into `cleaned`, which must therefore stay alive to the end.
  const std::string cleaned = without_controls(raw);
  const std::string_view text = base::trim(cleaned);
  if (text.empty()) return kNoText;

  ChatCompletion out;
  const Json* finish = choice.is_object() ? choice.find("finish_reason") : nullptr;
  const bool cut_for_length =
      finish != nullptr && finish->is_string() && finish->as_string() == "length";
  // Asks for one character more than allowed: 4,000 characters give none and fit, 4,001 give a
  // length and are too long.
  const bool too_long = prefix_bytes(text, kMaxReplyChars + 1).has_value();
  if (too_long || cut_for_length) {
    // A reply the provider cut for length may be shorter than 3,921 characters; then there is no
    // prefix length and the whole text is kept before the notice.
    const std::optional<std::size_t> kept = prefix_bytes(text, kKeptReplyChars);
    out.text = std::string(text.substr(0, kept.value_or(text.size())));
    out.text += kShortenedNotice;
    out.truncated = true;
  } else {
    out.text = std::string(text);
  }
  const Json* reported = answer.find("model");
  // The reported name must meet the same size and control-character limits as a requested one;
  // otherwise the requested name stands in.
  if (reported != nullptr && reported->is_string() && !reported->as_string().empty() &&
      reported->as_string().size() <= kMaxModelBytes &&
      !find_control_character(reported->as_string())) {
    out.model = reported->as_string();
  } else {
    out.model = std::string(model);
  }
  return out;
}

ProviderOutcome call_chat_completions(ProviderCall call, const ProviderSettings& settings) {
  auto checked = checked_request(call);
  if (const auto* failure = std::get_if<ProviderFailure>(&checked)) return *failure;
  // Refers into `checked`, not into `call`, so it stays valid after `call` is cleared below.
  const base::Url& url = std::get<base::Url>(checked);
  const std::string host = url.host ? url.host->serialize() : std::string();

  // May view a string inside `call`, so its last use, in `request_body`, has to come before `call`
  // is cleared.
  std::string_view limit_field = call.token_limit_field;
  if (limit_field == "auto") {
    limit_field =
        !settings.max_completion_tokens_host.empty() && host == settings.max_completion_tokens_host
            ? "max_completion_tokens"
            : "max_tokens";
  }
  // A copy of its own, because it is needed again for parsing, after `call` has been cleared.
  const std::string model(base::trim(call.model));

  base::http::Request request;
  request.method = "POST";
  request.url = url.href();
  request.body = request_body(call, limit_field, model);
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  request.headers.push_back({"Content-Type", "application/json"});
  if (call.api_key && !call.api_key->empty()) {
    request.headers.push_back({"Authorization", "Bearer " + *call.api_key});
  }
  // The call owns the key only until the request holds it.
  call = ProviderCall{};
  request.connect_timeout = settings.connect_timeout;
  request.total_timeout = settings.total_timeout;
  request.max_body_bytes = kMaxAnswerBytes;
  // A loopback provider is reached directly; a proxy would look for that address on its own
  // machine.
  if (!is_loopback_host(url)) {
    request.proxy =
        url.scheme == "https" ? settings.proxies.https_proxy : settings.proxies.http_proxy;
    request.no_proxy = settings.proxies.no_proxy;
  }
  // What the head said, for telling a refused head and a broken body apart.
  std::optional<base::http::ResponseHead> head;
  // Runs on the head, so an unwanted answer is refused before its body is read. It writes to
  // `head` by reference, which must outlive the send.
  request.check_head = [&head](const base::http::ResponseHead& seen) -> base::Status {
    head = seen;
    if (seen.status != 200) return base::Error("not a completion");
    // Without a declared length this test passes, and `max_body_bytes` bounds the body instead.
    if (seen.content_length && *seen.content_length > kMaxAnswerBytes) {
      return base::Error("declared too large");
    }
    return {};
  };

  auto client = base::http::Client::create({});
  if (!client) return kClientUnavailable;
  auto sent = client->send(request);
  if (!sent) {
    const base::http::FailureKind kind = sent.error().kind;
    // The check refuses for two reasons only, so a refused head with status 200 means the declared
    // length was too large.
    if (kind == base::http::FailureKind::refused_head && head) {
      if (head->status != 200) return status_failure(head->status);
      return kTooLarge;
    }
    // Has to precede the test of `head`, which is also set when a body outgrows the limit while
    // being read.
    if (kind == base::http::FailureKind::too_large) return kTooLarge;
    // Once a complete head arrived, what fails is the reading of the body.
    if (head) return kUnreadBody;
    // Only a timeout before the head gets here; one during the body has already been reported as
    // `kUnreadBody`.
    if (kind == base::http::FailureKind::timeout) return kSendTimeout;
    return kSendFailed;
  }
  if (sent->status != 200) return status_failure(sent->status);
  if (sent->body.size() > kMaxAnswerBytes) return kTooLarge;
  auto decoded = json::parse_json_value(sent->body);
  if (!decoded) return kNotJson;
  return parse_chat_completion(*decoded, model);
}

}  // namespace tallyport::agent_provider
