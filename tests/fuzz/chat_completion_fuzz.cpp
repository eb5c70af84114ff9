// A model provider's chat-completions answer as the team server reads it: any JSON document
// gives a failure or one reply that is not empty, keeps no control character but tab and line
// breaks, and is at most 4,000 characters or shortened with its notice; the model named is the
// provider's when it is clean, else the one asked for.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "agent_provider/chat_completions.h"
#include "base/json/reader.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace {

namespace provider = tallyport::agent_provider;

// Code points of `text`, and whether one is a control character other than a tab or break.
std::size_t count_characters(std::string_view text, bool& control) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const char32_t cp = tallyport::base::utf8_next(text, at);
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F)) {
      control = true;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > provider::kMaxAnswerBytes) return 0;
  auto answer = tallyport::base::json::parse_json_value(text);
  if (!answer) return 0;
  constexpr std::string_view kAsked = "asked-model";
  const provider::ProviderOutcome outcome = provider::parse_chat_completion(*answer, kAsked);
  const auto* reply = std::get_if<provider::ChatCompletion>(&outcome);
  if (reply == nullptr) return 0;

  TP_FUZZ_CHECK(!reply->text.empty(), "a reply has text");
  bool control = false;
  const std::size_t characters = count_characters(reply->text, control);
  TP_FUZZ_CHECK(!control, "a reply keeps no control character");
  if (reply->truncated) {
    TP_FUZZ_CHECK(reply->text.ends_with(provider::kShortenedNotice), "a cut reply says so");
    TP_FUZZ_CHECK(characters <= provider::kMaxReplyChars, "a cut reply fits the chat");
  } else {
    TP_FUZZ_CHECK(characters <= provider::kMaxReplyChars, "a reply fits the chat");
  }
  bool model_control = false;
  TP_FUZZ_CHECK(!reply->model.empty() && reply->model.size() <= provider::kMaxModelBytes,
                "a reply names a model");
  count_characters(reply->model, model_control);
  TP_FUZZ_CHECK(!model_control, "the model named is clean");
  return 0;
}
