// The agent settings form: its checks in their order with their messages, the body they build,
// reading a record into a form, and the list helpers.

#include "gui/team/agents/agent_form.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

Value json(const std::string& text) {
  auto parsed = base::json::parse_json_value(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(parsed).value() : Value();
}

AgentForm managed() {
  AgentForm form = default_agent_instructions();
  form.name = "Scout";
  form.endpoint = "https://llm.example/v1";
  form.model = "m1";
  return form;
}

std::string message_of(const AgentForm& form) {
  auto checked = validate_agent_form(form);
  return std::holds_alternative<std::string>(checked) ? std::get<std::string>(checked) : "";
}

std::string body_of(const AgentForm& form) {
  auto checked = validate_agent_form(form);
  return std::holds_alternative<Value>(checked) ? base::json::to_compact(std::get<Value>(checked))
                                                : "refused: " + std::get<std::string>(checked);
}

TEST(AgentFormTest, ChecksRunInOrderAndTheFirstFailureIsReported) {
  const std::string kUrl =
      "Use an HTTPS provider base URL or loopback HTTP for a local model, without credentials, "
      "query, or fragment.";
  struct Case {
    const char* what;
    std::function<void(AgentForm&)> change;
    std::string message;
  } cases[] = {
      {"200 bytes pass",
       [](AgentForm& f) {
         f.name.clear();
         for (int i = 0; i < 100; ++i) f.name += "é";
       },
       ""},
      {"name of 101 two-byte characters",
       [](AgentForm& f) {
         f.name.clear();
         for (int i = 0; i < 101; ++i) f.name += "é";
       },
       "Name exceeds the 200-byte limit."},
      {"oversized description before an empty name",
       [](AgentForm& f) {
         f.name = "   ";
         f.description = std::string(2001, 'd');
       },
       "Description exceeds the 2000-byte limit."},
      {"instructions", [](AgentForm& f) { f.instructions = std::string(8001, 'i'); },
       "Instructions exceeds the 8000-byte limit."},
      {"endpoint of an external agent still counts",
       [](AgentForm& f) {
         f.kind = "external";
         f.endpoint = "https://x/" + std::string(2039, 'e');
       },
       "Endpoint exceeds the 2048-byte limit."},
      {"model", [](AgentForm& f) { f.model = std::string(201, 'm'); },
       "Model exceeds the 200-byte limit."},
      {"key", [](AgentForm& f) { f.api_key.text() = std::string(8193, 'k'); },
       "Provider key exceeds the 8192-byte limit."},
      {"name of spaces", [](AgentForm& f) { f.name = " \u3000\t"; },
       "Give this agent a name the team will recognize."},
      {"kind", [](AgentForm& f) { f.kind = "Managed"; },
       "Choose a managed provider or an external worker."},
      {"127 tokens", [](AgentForm& f) { f.max_output_tokens = 127; },
       "The response token limit must be between 128 and 4,096."},
      {"4097 tokens", [](AgentForm& f) { f.max_output_tokens = 4097; },
       "The response token limit must be between 128 and 4,096."},
      {"token field", [](AgentForm& f) { f.token_limit_field = "Auto"; },
       "Choose a supported provider token-limit field."},
      {"no URL", [](AgentForm& f) { f.endpoint = "llm.example/v1"; },
       "Enter the provider's complete API base URL."},
      {"user name", [](AgentForm& f) { f.endpoint = "https://me@llm.example/v1"; }, kUrl},
      {"password", [](AgentForm& f) { f.endpoint = "https://:pw@llm.example/v1"; }, kUrl},
      {"empty query", [](AgentForm& f) { f.endpoint = "https://llm.example/v1?"; }, kUrl},
      {"empty fragment", [](AgentForm& f) { f.endpoint = "https://llm.example/v1#"; }, kUrl},
      {"plain http elsewhere", [](AgentForm& f) { f.endpoint = "http://10.0.0.2:1234/v1"; }, kUrl},
      {"plain http to a loopback name", [](AgentForm& f) { f.endpoint = "http://127.0.0.2/v1"; },
       kUrl},
      {"another scheme", [](AgentForm& f) { f.endpoint = "ftp://llm.example/v1"; }, kUrl},
      {"model of spaces", [](AgentForm& f) { f.model = "  "; },
       "Enter the model name offered by this provider."},
      {"key and removal",
       [](AgentForm& f) {
         f.api_key.text() = "sk-1";
         f.clear_api_key = true;
       },
       "Choose either a replacement provider key or removal of the saved key."},
  };
  for (const Case& c : cases) {
    AgentForm form = managed();
    c.change(form);
    if (c.message.empty()) {
      EXPECT_EQ(message_of(form), "") << c.what;
      continue;
    }
    EXPECT_EQ(message_of(form), c.message) << c.what;
  }
}

TEST(AgentFormTest, TheBodyHoldsTrimmedFieldsAndTheManagedKeysOnlyForManagedAgents) {
  AgentForm form = managed();
  form.name = "  Scout ";
  form.description = " what it does ";
  form.instructions = "Be brief.";
  form.endpoint = " http://localhost:1234/v1/chat ";
  form.model = " m1 ";
  form.api_key.text() = "  ";
  EXPECT_EQ(
      body_of(form),
      R"({"description":" what it does ","enabled":true,"endpoint":"http://localhost:1234/v1/chat",)"
      R"("instructions":"Be brief.","kind":"managed","max_output_tokens":1024,"model":"m1",)"
      R"("name":"Scout","token_limit_field":"auto"})");
  form.clear_api_key = true;
  EXPECT_NE(body_of(form).find(R"("clear_api_key":true)"), std::string::npos);
  form.clear_api_key = false;
  form.api_key.text() = " sk-9 ";
  EXPECT_NE(body_of(form).find(R"("api_key":"sk-9")"), std::string::npos);
  for (const char* url :
       {"https://llm.example", "http://[::1]:8080/any/path", "http://127.0.0.1"}) {
    form.endpoint = url;
    EXPECT_EQ(body_of(form).find("refused"), std::string::npos) << url;
  }

  form.kind = "external";
  form.max_output_tokens = 128;
  form.token_limit_field = "max_completion_tokens";
  form.endpoint = "not a url";
  EXPECT_EQ(body_of(form),
            R"({"description":" what it does ","enabled":true,"instructions":"Be brief.",)"
            R"("kind":"external","max_output_tokens":128,"name":"Scout",)"
            R"("token_limit_field":"max_completion_tokens"})");
}

TEST(AgentFormTest, RecordsBecomeFormsWithoutAKey) {
  const AgentForm bare = AgentRecord::from_json(json(R"({"name":"X"})"));
  ASSERT_TRUE(bare.id);
  EXPECT_EQ(*bare.id, "");
  EXPECT_EQ(bare.max_output_tokens, 1024u);
  EXPECT_EQ(bare.token_limit_field, "auto");
  EXPECT_FALSE(bare.enabled);
  const AgentForm full = AgentRecord::from_json(json(
      R"({"id":"a1","name":"Scout","kind":"managed","enabled":true,"api_key_configured":true,
          "max_output_tokens":300,"token_limit_field":"max_tokens","instructions":"I",
          "endpoint":"https://e","model":"m","description":"d"})"));
  EXPECT_EQ(*full.id, "a1");
  EXPECT_EQ(full.max_output_tokens, 300u);
  EXPECT_TRUE(full.api_key_configured);
  EXPECT_TRUE(full.api_key.text().empty());
  EXPECT_FALSE(full.clear_api_key);
  EXPECT_EQ(AgentRecord::from_json(json(R"({"max_output_tokens":-5})")).max_output_tokens, 1024u);
}

TEST(AgentFormTest, SortingByNameIsStableAndRetainDropsOneId) {
  Value list = json(R"([{"id":"3","name":"b"},{"id":"1","name":"a"},{"id":"2"},
                        {"id":"4","name":"a"},{"id":"5","name":"ab"}])");
  sort_records_by_name(list.as_array());
  std::string order;
  for (const Value& record : list.as_array()) order += record.find("id")->as_string();
  EXPECT_EQ(order, "21453");
  retain_records_by_id(list.as_array(), json(R"({"id":"4","name":"z"})"));
  EXPECT_EQ(list.as_array().size(), 4u);
}

}  // namespace
}  // namespace tallyport::gui
