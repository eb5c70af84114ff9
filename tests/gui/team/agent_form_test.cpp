// The agent settings form: its checks in their order with their messages, the body they build,
// reading a record into a form, and the list helpers; then the answers of the agent requests.

#include "gui/team/agents/agent_form.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "gui/team/agents/agents_view.h"
#include "gui/team/agents/worker_credentials.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_fakes.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

using tallyport::testing::whole_json;

// A form that passes the checks, so that a test which spoils one field gets the message for that
// field and not for another one.
AgentForm managed() {
  AgentForm form = default_agent_instructions();
  form.name = "Scout";
  form.endpoint = "https://llm.example/v1";
  form.model = "m1";
  return form;
}

// The validator returns either a message or the finished body. An empty string here stands for a
// form that was accepted.
std::string message_of(const AgentForm& form) {
  auto checked = validate_agent_form(form);
  return std::holds_alternative<std::string>(checked) ? std::get<std::string>(checked) : "";
}

// Returns the body as compact JSON. A refusal comes back as text beginning with "refused: ", so a
// test can compare the body or search for that word, and a failed comparison shows the validator's
// message.
std::string body_of(const AgentForm& form) {
  auto checked = validate_agent_form(form);
  return std::holds_alternative<Value>(checked) ? base::json::to_compact(std::get<Value>(checked))
                                                : "refused: " + std::get<std::string>(checked);
}

// The cases follow the order of the checks: byte lengths come first, then the name, the kind, the
// token settings, the endpoint, the model, and last the conflict between a new key and its
// removal.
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
         // The letter takes two bytes in UTF-8, so 100 of them make exactly the 200 bytes allowed.
         f.name.clear();
         for (int i = 0; i < 100; ++i) f.name += "é";
       },
       ""},
      {"name of 101 two-byte characters",
       [](AgentForm& f) {
         // 101 letters make 202 bytes, which is refused although the count of characters is far
         // below 200: the limit is on bytes.
         f.name.clear();
         for (int i = 0; i < 101; ++i) f.name += "é";
       },
       "Name exceeds the 200-byte limit."},
      {"oversized description before an empty name",
       [](AgentForm& f) {
         // Two faults at once: the blank name would be refused as well, but the length checks run
         // before the check for a usable name, so the description is reported.
         f.name = "   ";
         f.description = std::string(2001, 'd');
       },
       "Description exceeds the 2000-byte limit."},
      {"instructions", [](AgentForm& f) { f.instructions = std::string(8001, 'i'); },
       "Instructions exceeds the 8000-byte limit."},
      {"endpoint of an external agent still counts",
       [](AgentForm& f) {
         f.kind = AgentFormKind::external;
         // The prefix has 10 bytes, and 10 + 2039 = 2049 is one over the limit. The length is
         // checked for external agents too, though their body leaves the endpoint out.
         f.endpoint = "https://x/" + std::string(2039, 'e');
       },
       "Endpoint exceeds the 2048-byte limit."},
      {"model", [](AgentForm& f) { f.model = std::string(201, 'm'); },
       "Model exceeds the 200-byte limit."},
      {"key", [](AgentForm& f) { f.api_key.text() = std::string(8193, 'k'); },
       "Provider key exceeds the 8192-byte limit."},
      {"name of spaces", [](AgentForm& f) { f.name = " \u3000\t"; },
       "Give this agent a name the team will recognize."},
      {"kind", [](AgentForm& f) { f.kind = agent_form_kind("Managed"); },
       "Choose a managed provider or an external worker."},
      {"127 tokens", [](AgentForm& f) { f.max_output_tokens = 127; },
       "Maximum output tokens must be from 128 to 4,096."},
      {"4097 tokens", [](AgentForm& f) { f.max_output_tokens = 4097; },
       "Maximum output tokens must be from 128 to 4,096."},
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
         // Either setting alone is accepted; together they contradict each other, and the
         // validator refuses rather than letting one win.
         f.api_key.text() = "sk-1";
         f.clear_api_key = true;
       },
       "Choose either a replacement provider key or removal of the saved key."},
  };
  for (const Case& c : cases) {
    // A fresh form for each case keeps the change of one case from reaching the next.
    AgentForm form = managed();
    c.change(form);
    if (c.message.empty()) {
      EXPECT_EQ(message_of(form), "") << c.what;
      continue;
    }
    EXPECT_EQ(message_of(form), c.message) << c.what;
  }
}

// Name, endpoint and model lose their outer spaces, while the description keeps its own. The
// comparison is of the whole text, so a key that should be absent would show up as a difference.
TEST(AgentFormTest, TheBodyHoldsTrimmedFieldsAndTheManagedKeysOnlyForManagedAgents) {
  AgentForm form = managed();
  form.name = "  Scout ";
  form.description = " what it does ";
  form.instructions = "Be brief.";
  form.endpoint = " http://localhost:1234/v1/chat ";
  form.model = " m1 ";
  // A key of spaces counts as no key: the body below has no "api_key" member.
  form.api_key.text() = "  ";
  EXPECT_EQ(
      body_of(form),
      R"({"description":" what it does ","enabled":true,"endpoint":"http://localhost:1234/v1/chat",)"
      R"("instructions":"Be brief.","kind":"managed","max_output_tokens":1024,"model":"m1",)"
      R"("name":"Scout","token_limit_field":"auto"})");
  // The key field still holds only spaces, so asking for removal is no conflict here.
  form.clear_api_key = true;
  EXPECT_NE(body_of(form).find(R"("clear_api_key":true)"), std::string::npos);
  // Removal has to be switched off before a real key is set, or the validator would refuse the
  // pair and return no body.
  form.clear_api_key = false;
  form.api_key.text() = " sk-9 ";
  EXPECT_NE(body_of(form).find(R"("api_key":"sk-9")"), std::string::npos);
  for (const char* url :
       {"https://llm.example", "http://[::1]:8080/any/path", "http://127.0.0.1"}) {
    form.endpoint = url;
    EXPECT_EQ(body_of(form).find("refused"), std::string::npos) << url;
  }

  // For an external agent the endpoint, the model and the key still held in the form are left out
  // of the body, and the endpoint's syntax is not checked. The token limit and its field stay,
  // with 128 as the lowest limit allowed.
  form.kind = AgentFormKind::external;
  form.max_output_tokens = 128;
  form.token_limit_field = "max_completion_tokens";
  form.endpoint = "not a url";
  EXPECT_EQ(body_of(form),
            R"({"description":" what it does ","enabled":true,"instructions":"Be brief.",)"
            R"("kind":"external","max_output_tokens":128,"name":"Scout",)"
            R"("token_limit_field":"max_completion_tokens"})");
}

TEST(AgentFormTest, RecordsBecomeFormsWithoutAKey) {
  const AgentForm bare = AgentRecord::from_json(whole_json(R"({"name":"X"})"));
  // The id is set even though the record has none: it holds an empty string rather than no value.
  ASSERT_TRUE(bare.id);
  EXPECT_EQ(*bare.id, "");
  EXPECT_EQ(bare.max_output_tokens, 1024u);
  EXPECT_EQ(bare.token_limit_field, "auto");
  // A record that does not say so counts as disabled, unlike the form built from the defaults,
  // whose body says enabled.
  EXPECT_FALSE(bare.enabled);
  const AgentForm full = AgentRecord::from_json(whole_json(
      R"({"id":"a1","name":"Scout","kind":"managed","enabled":true,"api_key_configured":true,
          "max_output_tokens":300,"token_limit_field":"max_tokens","instructions":"I",
          "endpoint":"https://e","model":"m","description":"d"})"));
  EXPECT_EQ(*full.id, "a1");
  EXPECT_EQ(full.max_output_tokens, 300u);
  // The record tells that a key is saved but does not carry it, so the flag is set while the key
  // field stays empty.
  EXPECT_TRUE(full.api_key_configured);
  EXPECT_TRUE(full.api_key.text().empty());
  EXPECT_FALSE(full.clear_api_key);
  // A negative number falls back to the same 1024 as a missing one instead of wrapping round to a
  // huge unsigned value.
  EXPECT_EQ(AgentRecord::from_json(whole_json(R"({"max_output_tokens":-5})")).max_output_tokens,
            1024u);
}

TEST(AgentFormTest, SortingByNameIsStableAndRetainDropsOneId) {
  std::vector<server::api::TeamAgent> list =
      agent_list_record(whole_json(R"([{"id":"3","name":"b"},{"id":"1","name":"a"},{"id":"2"},
                        {"id":"4","name":"a"},{"id":"5","name":"ab"}])"));
  sort_records_by_name(list);
  std::string order;
  for (const server::api::TeamAgent& record : list) order += record.id;
  // The names sort as empty, a, a, ab, b. Ids 1 and 4 share the name "a" and keep the order they
  // came in, which gives 2, 1, 4, 5, 3.
  EXPECT_EQ(order, "21453");
  // The record given here is the one taken out. It is matched by id alone: its name "z" differs
  // from the "a" in the list, and still one of the five goes.
  retain_records_by_id(list, server::api::read_team_agent(whole_json(R"({"id":"4","name":"z"})")));
  EXPECT_EQ(list.size(), 4u);
}

}  // namespace
}  // namespace tallyport::gui

namespace tallyport::gui {
namespace {

// Feeds server answers straight into the functions that apply them, on a session already signed in
// as an administrator. Threads for follow-up requests come from threads_, which is declared before
// team_ and so is destroyed after it.
class AgentAnswersTest : public ::testing::Test {
 protected:
  AgentAnswersTest() {
    team_.services.run_request = threads_.starter();
    team_.services.start_thread = threads_.starter();
    team_.session.server_url = "http://127.0.0.1:4783";
    team_.session.access_token = testing::team_token('a');
    team_.session.identity = identity_record(whole_json(R"({"user":{"id":"u1","role":"admin"}})"));
  }
  testing::HeldThreads threads_;
  TeamState team_;
};

TEST_F(AgentAnswersTest, TheListIsCutAt5000ThenSortedAndAPendingEditOpensOnlyAMatchingAgent) {
  Value::Array agents;
  for (int i = 0; i < 5001; ++i) {
    Value agent;
    agent.set("id", "a" + std::to_string(i));
    // Names fall as ids rise: a0 is n9999 and a4999 is n5000. The last agent is named to sort
    // before them, so it would be at the front if the cut came after the sort.
    agent.set("name", i == 5000 ? std::string("0 first") : "n" + std::to_string(9999 - i));
    agents.push_back(std::move(agent));
  }
  Value answer;
  answer.set("agents", std::move(agents));
  // The wish to edit is left before the list arrives; applying the answer looks the id up, opens
  // the form and clears the wish.
  team_.agents.pending_agent_edit = "a7";
  apply_agents_response(team_, answer);
  const std::vector<server::api::TeamAgent>& held = team_.agents.agent_list;
  ASSERT_EQ(held.size(), 5000u);
  EXPECT_EQ(held.front().id, "a4999") << "the 5,001st never arrives";
  ASSERT_TRUE(team_.agents.agent_form);
  EXPECT_EQ(team_.agents.agent_form->id, "a7");
  EXPECT_FALSE(team_.agents.pending_agent_edit);

  // With a form open, an edit waits and is refused with its message.
  edit_agent(team_, "a8");
  EXPECT_EQ(team_.status_text,
            "Save or cancel the open agent settings before editing another agent.");
  EXPECT_FALSE(team_.agents.pending_agent_edit);
  // The form must be closed first, since an open one would refuse the next edit and hide what a
  // missing agent does.
  close_agent_form(team_.agents);
  team_.agents.pending_agent_edit = "gone";
  // Agents that are not a list count as an empty list, so the old entries go, and the waiting edit
  // is dropped because its id matches nothing.
  apply_agents_response(team_, whole_json(R"({"agents":"not a list"})"));
  EXPECT_TRUE(team_.agents.agent_list.empty());
  EXPECT_FALSE(team_.agents.agent_form);
  EXPECT_FALSE(team_.agents.pending_agent_edit);
}

TEST_F(AgentAnswersTest, CreatingAnExternalAgentShowsItsTokenOnceAndReloads) {
  team_.agents.agent_list =
      agent_list_record(whole_json(R"([{"id":"a9","name":"Zed"},{"id":"a2","name":"Old name"}])"));
  team_.agents.agent_form = default_agent_instructions();
  // The saved agent a2 replaces the entry with its id, so the list still has two. It was second
  // behind Zed and is now first, so the list was sorted again under the new name.
  apply_agent_saved(team_, whole_json(R"({"agent":{"id":"a2","kind":"external","name":"Relay"},
                                   "token":"worker-secret"})"));
  EXPECT_FALSE(team_.agents.agent_form);
  ASSERT_EQ(team_.agents.agent_list.size(), 2u);
  EXPECT_EQ(team_.agents.agent_list.front().name, "Relay");
  ASSERT_TRUE(team_.agents.worker_credential_notice);
  EXPECT_EQ(team_.agents.worker_credential_notice->token.text(), "worker-secret");
  EXPECT_EQ(team_.agents.worker_credential_notice->origin, "http://127.0.0.1:4783");
  EXPECT_TRUE(team_.agents.agents_reload_pending);
  EXPECT_FALSE(team_.idle()) << "the member list is requested";
  EXPECT_EQ(team_.status_text, "Agent saved. Choose it in Chat to ask a question.");
}

TEST_F(AgentAnswersTest, AResetAnswerWithoutATokenShowsNothingAndTheFileHasItsFixedForm) {
  // A known text to start from: the answer without a token must leave it as it is.
  team_.status_text = "Ready";
  apply_worker_token_reset(team_, whole_json(R"({"user":{"id":"a2","name":"Relay"}})"));
  EXPECT_FALSE(team_.agents.worker_credential_notice);
  EXPECT_EQ(team_.status_text, "Ready");
  // This answer has no name, so the document carries an empty one. The kind and role in the
  // document are not in the answer either; they are fixed, while the origin is the session's
  // server.
  apply_worker_token_reset(team_, whole_json(R"({"user":{"id":"a2"},"token":"t-1"})"));
  ASSERT_TRUE(team_.agents.worker_credential_notice);
  EXPECT_EQ(worker_credential_document(*team_.agents.worker_credential_notice),
            "{\n  \"origin\": \"http://127.0.0.1:4783\",\n  \"schema_version\": 1,\n  \"token\": "
            "\"t-1\",\n  \"user\": {\n    \"id\": \"a2\",\n    \"kind\": \"external_agent\",\n    "
            "\"name\": \"\",\n    \"role\": \"viewer\"\n  }\n}");
  // A token issued later replaces the one on screen; a refused sign-in keeps it, a sign-out not.
  apply_worker_token_reset(team_, whole_json(R"({"user":{"id":"a3"},"token":"t-2"})"));
  // How the session ends decides over the notice: a token that cannot be shown again should not be
  // lost because the server refused a sign-in.
  reset_team_session(team_, SessionEnd::refused);
  ASSERT_TRUE(team_.agents.worker_credential_notice);
  EXPECT_EQ(team_.agents.worker_credential_notice->token.text(), "t-2");
  reset_team_session(team_, SessionEnd::by_user);
  EXPECT_FALSE(team_.agents.worker_credential_notice);
}

}  // namespace
}  // namespace tallyport::gui
