#include "agent_provider/chat_completions.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/json/reader.h"
#include "support/test_http_server.h"

namespace tallyport::agent_provider {
namespace {

using Json = base::json::Value;
using tallyport::testing::ReceivedRequest;
using tallyport::testing::ScriptedReply;
using tallyport::testing::TestHttpServer;

constexpr std::string_view kPath = "/v1/chat/completions";
const std::string kReply = R"({"model":"m-1","choices":[{"message":{"content":" Hello "}}]})";

ProviderCall call_to(const TestHttpServer& server) {
  ProviderCall call;
  call.endpoint = server.origin() + "/v1/";
  call.model = " gpt-test ";
  call.system = "You are helpful.";
  call.messages = {{"user", "Is 203.0.113.9 bad?"}, {"assistant", "Maybe."}, {"user", "Why?"}};
  call.token_limit_field = "auto";
  call.max_output_tokens = 1024;
  return call;
}

std::string code_of(const ProviderOutcome& outcome) {
  if (const auto* failure = std::get_if<ProviderFailure>(&outcome)) {
    return std::string(failure->code) + ": " + std::string(failure->message);
  }
  return "ok: " + std::get<ChatCompletion>(outcome).text;
}

class ChatCompletionsTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.route("POST", std::string(kPath), ScriptedReply(200, kReply)); }

  ProviderOutcome call(ProviderCall c) { return call_chat_completions(std::move(c), settings_); }

  TestHttpServer server_;
  ProviderSettings settings_;
};

TEST_F(ChatCompletionsTest, TheRequestCarriesTheConversationAndTheKeyOnlyInItsHeader) {
  ProviderCall c = call_to(server_);
  c.api_key = "sk-secret-1";
  const ProviderOutcome outcome = call(c);
  ASSERT_EQ(code_of(outcome), "ok: Hello");
  EXPECT_EQ(std::get<ChatCompletion>(outcome).model, "m-1");
  ASSERT_EQ(server_.requests().size(), 1u);
  const ReceivedRequest sent = server_.requests().front();
  EXPECT_EQ(sent.target, kPath);
  EXPECT_EQ(sent.body,
            R"({"max_tokens":1024,"messages":[{"content":"You are helpful.","role":"system"},)"
            R"({"content":"Is 203.0.113.9 bad?","role":"user"},{"content":"Maybe.","role":)"
            R"("assistant"},{"content":"Why?","role":"user"}],"model":"gpt-test","store":false,)"
            R"("stream":false})");
  ASSERT_NE(sent.header("authorization"), nullptr);
  EXPECT_EQ(*sent.header("authorization"), "Bearer sk-secret-1");
  EXPECT_EQ(*sent.header("user-agent"), "Tallyport-Agent/0.5.3");
  EXPECT_EQ(*sent.header("content-type"), "application/json");

  // No key and an empty key send no credentials; "auto" follows the configured host.
  settings_.max_completion_tokens_host = "127.0.0.1";
  for (std::optional<std::string> key :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    c.api_key = key;
    ASSERT_EQ(code_of(call(c)), "ok: Hello");
    const ReceivedRequest later = server_.requests().back();
    EXPECT_EQ(later.header("authorization"), nullptr);
    EXPECT_TRUE(later.body.starts_with(R"({"max_completion_tokens":1024,"messages":)"));
  }
  settings_.max_completion_tokens_host = "localhost";
  c.token_limit_field = "max_completion_tokens";
  ASSERT_EQ(code_of(call(c)), "ok: Hello");
  EXPECT_TRUE(server_.requests().back().body.starts_with(R"({"max_completion_tokens":1024,)"));
}

TEST_F(ChatCompletionsTest, RequestsOutOfBoundsAreRefusedBeforeSending) {
  const std::string invalid =
      "invalid_request: Check the agent model, output limit, and "
      "conversation context.";
  struct Case {
    const char* what;
    std::function<void(ProviderCall&)> change;
    std::string expected;
  } cases[] = {
      {"model of 200 bytes", [](ProviderCall& c) { c.model = std::string(200, 'm'); }, "ok: Hello"},
      {"model of 201 bytes with spaces",
       [](ProviderCall& c) { c.model = " " + std::string(199, 'm') + " "; }, invalid},
      {"blank model", [](ProviderCall& c) { c.model = "   "; }, invalid},
      {"model with a line feed", [](ProviderCall& c) { c.model = "a\nb"; }, invalid},
      {"no output", [](ProviderCall& c) { c.max_output_tokens = 0; }, invalid},
      {"4,097 output", [](ProviderCall& c) { c.max_output_tokens = 4097; }, invalid},
      {"4,096 output", [](ProviderCall& c) { c.max_output_tokens = 4096; }, "ok: Hello"},
      {"1 output", [](ProviderCall& c) { c.max_output_tokens = 1; }, "ok: Hello"},
      {"no messages", [](ProviderCall& c) { c.messages.clear(); }, invalid},
      {"33 messages",
       [](ProviderCall& c) {
         c.messages.resize(33, {"user", "x"});
       },
       invalid},
      {"32 messages",
       [](ProviderCall& c) {
         c.messages.resize(32, {"user", "x"});
       },
       "ok: Hello"},
      {"other field", [](ProviderCall& c) { c.token_limit_field = "max_output_tokens"; }, invalid},
      {"system role", [](ProviderCall& c) { c.messages[1].role = "system"; }, invalid},
      {"tool role", [](ProviderCall& c) { c.messages[1].role = "tool"; }, invalid},
      {"User role", [](ProviderCall& c) { c.messages[0].role = "User"; }, invalid},
      {"key with a space", [](ProviderCall& c) { c.api_key = "sk-1 "; },
       "invalid_credentials: The saved provider key is invalid. Replace it in Agents."},
      {"key of 8,193 bytes", [](ProviderCall& c) { c.api_key = std::string(8193, 'k'); },
       "invalid_credentials: The saved provider key is invalid. Replace it in Agents."},
      {"65,536 bytes of context",
       [](ProviderCall& c) {
         c.system = std::string(65536, 's');
         for (auto& m : c.messages) m.content.clear();
       },
       "ok: Hello"},
      {"65,537 bytes of context",
       [](ProviderCall& c) {
         c.system = std::string(65536, 's');
         c.messages[2].content = "x";
       },
       "context_too_large: This agent request exceeds the conversation context limit. Start a "
       "shorter reply thread."},
      {"http off loopback", [](ProviderCall& c) { c.endpoint = "http://llm.example/v1"; },
       "invalid_endpoint: " + std::string(kEndpointRefused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = server_.hits(kPath);
    ProviderCall changed = call_to(server_);
    c.change(changed);
    EXPECT_EQ(code_of(call(changed)), c.expected);
    EXPECT_EQ(server_.hits(kPath) - before, c.expected.starts_with("ok") ? 1 : 0);
  }
}

TEST_F(ChatCompletionsTest, StatusesMapToTheirFailures) {
  server_.route("GET", "/elsewhere", ScriptedReply(200, kReply));
  struct Case {
    int status;
    std::string expected;
  } cases[] = {
      {401,
       "provider_authentication: The provider rejected access. Check the saved API key and "
       "model permissions in Agents."},
      {403,
       "provider_authentication: The provider rejected access. Check the saved API key and "
       "model permissions in Agents."},
      {408, "provider_timeout: The provider timed out. This request is not retried automatically."},
      {504, "provider_timeout: The provider timed out. This request is not retried automatically."},
      {429,
       "provider_rate_limit: The provider's rate or quota limit was reached. Wait or adjust "
       "the provider account before retrying."},
      {302,
       "redirect_refused: The provider redirected the request. Configure its final API base "
       "URL; redirects are not followed."},
      {399,
       "redirect_refused: The provider redirected the request. Configure its final API base "
       "URL; redirects are not followed."},
      {500, "provider_unavailable: The provider reported an unavailable service. Try again later."},
      {300,
       "provider_rejected: The provider rejected the request. Check the model name, API base "
       "URL, and token-limit compatibility in Agents."},
      {201,
       "provider_rejected: The provider rejected the request. Check the model name, API base "
       "URL, and token-limit compatibility in Agents."},
      {404,
       "provider_rejected: The provider rejected the request. Check the model name, API base "
       "URL, and token-limit compatibility in Agents."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.route("POST", std::string(kPath),
                  ScriptedReply(c.status, kReply, {{"Location", server_.origin() + "/elsewhere"}}));
    EXPECT_EQ(code_of(call(call_to(server_))), c.expected);
  }
  EXPECT_EQ(server_.hits("/elsewhere"), 0);
}

TEST_F(ChatCompletionsTest, AnswersAreBoundedAndParsedStrictly) {
  const std::string too_large =
      "response_too_large: The provider response exceeded the permitted size.";
  // A JSON answer of exactly `size` bytes: the reply padded with spaces.
  auto padded = [](std::size_t size) {
    std::string body = kReply;
    body.append(size - body.size(), ' ');
    return body;
  };
  ScriptedReply undeclared(200, padded(kMaxAnswerBytes));
  undeclared.add_content_length = false;
  ScriptedReply undeclared_over(200, padded(kMaxAnswerBytes + 1));
  undeclared_over.add_content_length = false;
  ScriptedReply declared_over(200, padded(kMaxAnswerBytes + 1));
  // Declared too large and refused before reading: the body never comes.
  ScriptedReply declared_only(200, "", {{"Content-Length", std::to_string(kMaxAnswerBytes + 1)}});
  declared_only.stall_before_body = std::chrono::seconds(30);
  ScriptedReply slow_body(200, kReply);
  slow_body.stall_before_body = std::chrono::seconds(5);
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string expected;
  } cases[] = {
      {"1 MiB without a length", undeclared, "ok: Hello"},
      {"1 MiB and a byte without a length", undeclared_over, too_large},
      {"1 MiB and a byte declared", declared_over, too_large},
      {"a declared length above 1 MiB", declared_only, too_large},
      {"not JSON", ScriptedReply(200, kReply + "x"),
       "invalid_response: The provider returned an invalid chat response."},
      {"no choices", ScriptedReply(200, R"({"choices":[]})"),
       "invalid_response: The provider did not return a chat completion."},
      {"a body slower than the limit", slow_body,
       "invalid_response: The provider response could not be read completely."},
  };
  settings_.total_timeout = std::chrono::milliseconds(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.route("POST", std::string(kPath), c.reply);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(code_of(call(call_to(server_))), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST_F(ChatCompletionsTest, SendFailuresSayWhetherTheRequestMayHaveArrived) {
  settings_.total_timeout = std::chrono::milliseconds(800);
  server_.route("POST", std::string(kPath), [](const ReceivedRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return ScriptedReply(200, kReply);
  });
  EXPECT_EQ(code_of(call(call_to(server_))),
            "provider_timeout: The agent provider timed out. The request may have been processed; "
            "retry only when you are ready to send it again.");
  ProviderCall closed = call_to(server_);
  {
    tallyport::testing::ConnectionRecorder gone;
    closed.endpoint = "http://127.0.0.1:" + std::to_string(gone.port());
  }
  EXPECT_EQ(code_of(call(closed)),
            "provider_unavailable: The agent provider could not be reached. Check its URL, "
            "certificate, and server connection.");
}

// A proxy of the environment carries requests to other hosts; loopback is always reached
// directly. The proxy here is a loopback listener that only records what it is asked.
TEST_F(ChatCompletionsTest, AProxyIsUsedExceptForLoopback) {
  TestHttpServer proxy;
  settings_.proxies.http_proxy = proxy.origin();
  settings_.proxies.https_proxy = proxy.origin();
  ASSERT_EQ(code_of(call(call_to(server_))), "ok: Hello");
  EXPECT_TRUE(proxy.requests().empty());

  ProviderCall remote = call_to(server_);
  remote.endpoint = "https://llm.provider.example/v1";
  remote.api_key = "sk-never-sent";
  EXPECT_EQ(code_of(call(remote)),
            "provider_unavailable: The agent provider could not be reached. Check its URL, "
            "certificate, and server connection.");
  ASSERT_EQ(proxy.requests().size(), 1u);
  const ReceivedRequest asked = proxy.requests().front();
  EXPECT_EQ(asked.method, "CONNECT");
  EXPECT_EQ(asked.target, "llm.provider.example:443");
  EXPECT_EQ(asked.header("authorization"), nullptr);
}

TEST(ChatCompletionParseTest, TheFirstChoiceGivesOneChatReply) {
  const std::string notice(kShortenedNotice);
  const std::string long_text(4001, 'w');
  struct Case {
    const char* what;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"content parts",
       R"({"choices":[{"message":{"content":["bare",{"type":"text","text":"x"},)"
       R"({"type":"image","text":"no"},{"type":"text","text":"y"}]}}]})",
       "ok: x\ny"},
      {"a refusal for null content",
       R"({"choices":[{"message":{"content":null,"refusal":"I cannot help."}}]})",
       "ok: I cannot help."},
      {"no refusal after empty content",
       R"({"choices":[{"message":{"content":"","refusal":"I cannot help."}}]})",
       "no_text_reply: The provider returned no text. Choose a text-chat model or increase its "
       "output limit. Tool calls are not executed by this connector."},
      {"tool calls only", R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"1"}]}}]})",
       "no_text_reply: The provider returned no text. Choose a text-chat model or increase its "
       "output limit. Tool calls are not executed by this connector."},
      {"controls removed", "{\"choices\":[{\"message\":{\"content\":\"a\\u0007b\\tc\\u0085\"}}]}",
       "ok: ab\tc"},
      {"4,000 characters",
       R"({"choices":[{"message":{"content":")" + std::string(4000, 'w') + R"("}}]})",
       "ok: " + std::string(4000, 'w')},
      {"4,001 characters", R"({"choices":[{"message":{"content":")" + long_text + R"("}}]})",
       "ok: " + std::string(3921, 'w') + notice},
      {"cut for length",
       R"({"choices":[{"finish_reason":"length","message":{"content":"0123456789"}}]})",
       "ok: 0123456789" + notice},
      {"choices not a list", R"({"choices":{}})",
       "invalid_response: The provider did not return a chat completion."},
      {"not an object", R"([1])",
       "invalid_response: The provider did not return a chat completion."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = base::json::parse_json_value(c.answer);
    ASSERT_TRUE(value.has_value());
    const ProviderOutcome outcome = parse_chat_completion(*value, "asked");
    EXPECT_EQ(code_of(outcome), c.expected);
    if (const auto* done = std::get_if<ChatCompletion>(&outcome)) {
      EXPECT_EQ(done->truncated, c.expected.ends_with(notice));
    }
  }
  auto cut = parse_chat_completion(
      *base::json::parse_json_value(
          R"({"choices":[{"finish_reason":"length","message":{"content":"0123456789"}}]})"),
      "asked");
  EXPECT_EQ(std::get<ChatCompletion>(cut).text.size(), 89u);

  for (const std::string& model : {std::string(201, 'm'), std::string("a\nb"), std::string()}) {
    Json answer = *base::json::parse_json_value(R"({"choices":[{"message":{"content":"hi"}}]})");
    answer.set("model", model);
    EXPECT_EQ(std::get<ChatCompletion>(parse_chat_completion(answer, "asked")).model, "asked");
  }
}

}  // namespace
}  // namespace tallyport::agent_provider
