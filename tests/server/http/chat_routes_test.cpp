/*
 * Drives the chat endpoints of a team server through the fixture's calls and compares status and
 * answer text. The first test sends one message, then runs a table of replays, refusals and edits
 * against it in order. The second moves a fixed clock through an exchange between two members and
 * compares one sync answer with a golden file. The helpers make that comparison possible: one
 * strips the golden file's layout, the other puts placeholders where values differ from run to
 * run.
 */
#include <fstream>

#include "base/digest.h"
#include "server/http/team_server_fixture.h"
#include "support/numbered_uuid.h"

namespace tallyport::server::http {
namespace {

using tallyport::testing::numbered_uuid;
using testing::error_body;
using testing::Json;
using testing::parse;
using testing::Reply;

// The compact form of pretty JSON text, its keys left in their order.
std::string minified(const std::string& pretty) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    const char c = pretty[i];
    if (in_string) {
      out.push_back(c);
      // An escape is copied as a pair, so that the quote in \" does not end the string. The text
      // must be valid JSON, where a character always follows the backslash.
      if (c == '\\') {
        out.push_back(pretty[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\n') {
      out.push_back(c);
    }
  }
  return out;
}

// The search goes on after the inserted text, so a replacement that itself holds `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

class ChatRoutesTest : public testing::TeamServerFixture {
 protected:
  void start_with_workflow() {
    start();
    raw_sql(
        "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
        "VALUES('w1','Shared workflow',1,'{}',NULL,'{}','2026-03-01T12:00:00+00:00')");
  }
  // Minute 0 is 2026-03-01 12:00:00 UTC, the updated_at of the workflow row above; at_minute(2)
  // sets 12:02:00.
  void at_minute(int minute) { clock_.set(base::Timestamp{1772366400 + 60 * minute, 0}); }
};

TEST_F(ChatRoutesTest, SendReplayAndEditThroughASocketIntegration) {
  start_with_workflow();
  const Member ann = member("Ann");
  const Member bob = member("Bob");
  // The body goes between the JSON quotes as it is, so callers pass text that is already escaped:
  // "hi all\\n" in C++ puts \n into the JSON, which is read as a newline. `extra` has to begin
  // with a comma.
  auto message = [&](unsigned id, const std::string& body, const std::string& extra = {}) {
    return R"({"client_message_id":")" + numbered_uuid(id) + R"(","workflow_id":"w1","body":")" +
           body + "\"" + extra + "}";
  };
  const std::string both = R"(,"mention_user_ids":[")" + ann.id + R"(",")" + bob.id + R"("])";
  const std::string both_reversed =
      R"(,"mention_user_ids":[")" + bob.id + R"(",")" + ann.id + R"("])";
  const Reply first = call("POST", "/api/chat/messages", ann.token, message(1, "hi all", both));
  ASSERT_EQ(first.status, 200u) << first.body;
  // The rows run in order on one server and build on each other: the edit that succeeds with
  // expected version 0 is what makes the next, identical one a conflict. A row moved or removed
  // can change the answers of those after it.
  const struct {
    std::string token;
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
    std::string answer_start;
  } cases[] = {
      // The same message again, its mentions in another order and its text padded.
      {ann.token, "POST", "/api/chat/messages", message(1, "  hi all\\n", both_reversed), 200,
       R"({"agent_job":null,"deduplicated":true,)"},
      {ann.token, "POST", "/api/chat/messages", message(1, "hi all!", both), 409,
       error_body("message_id_reused",
                  "This client message ID already belongs to a different message. Use a new ID "
                  "for new content.")},
      {ann.token, "POST", "/api/chat/messages", message(2, std::string(4000, 'x')), 200,
       R"({"agent_job":null,"deduplicated":false,)"},
      {ann.token, "POST", "/api/chat/messages", message(3, std::string(4001, 'x')), 422,
       error_body("invalid_request",
                  "Messages must be from 1 to 4,000 characters without unsupported control "
                  "characters.")},
      {bob.token, "PUT", "/api/chat/messages/1", R"({"body":"mine now","expected_edit_version":0})",
       403, error_body("message_edit_forbidden", "Only the human author can edit this message.")},
      {ann.token, "PUT", "/api/chat/messages/1",
       R"({"body":"hi everyone","expected_edit_version":0})", 200, R"({"message":{"actor_id":")"},
      // The version rule comes first, even for the text now stored.
      {ann.token, "PUT", "/api/chat/messages/1",
       R"({"body":"hi everyone","expected_edit_version":0})", 409,
       error_body("message_edit_conflict",
                  "This message was edited elsewhere. Reload it before editing again.")},
      {ann.token, "PUT", "/api/chat/messages/1",
       R"({"body":"hi everyone ","expected_edit_version":1})", 200, R"({"message":)"},
      {ann.token, "PUT", "/api/chat/messages/abc", R"({"body":"x","expected_edit_version":0})", 400,
       error_body("invalid_request",
                  "The request could not be parsed. Check the endpoint, path, and parameter "
                  "types.")},
      {ann.token, "PUT", "/api/chat/messages/0", R"({"body":"x","expected_edit_version":0})", 422,
       error_body("invalid_request", "Invalid message ID or edit version.")},
      {ann.token, "PUT", "/api/chat/messages/77", R"({"body":"x","expected_edit_version":0})", 404,
       error_body("not_found", "The requested record was not found.")},
  };
  for (const auto& c : cases) {
    // Only the first 60 characters of a body are shown, which keeps the messages of 4,000
    // characters out of the failure output.
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 60));
    const Reply r = call(c.method, c.target, c.token, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Only the start of the answer is compared, so a successful row can leave out the parts that
    // vary, such as ids; an error row gives its whole expected body.
    EXPECT_EQ(r.body.substr(0, c.answer_start.size()), c.answer_start);
  }
  const Json edited = parse(call("GET", "/api/chat/messages?workflow_id=w1", ann.token).body);
  const Json& stored = edited.find("messages")->as_array().at(0);
  EXPECT_EQ(stored.find("body")->as_string(), "hi everyone");
  // The version went from 0 to 1 with the first edit and stays there: the conflict changed
  // nothing, and "hi everyone " with its space trimmed equals the stored text, so that request was
  // answered 200 without counting as an edit.
  EXPECT_EQ(stored.find("edit_version")->as_u64(), 1u);
  // The first text named nobody after an at sign, so the edit kept no mention.
  EXPECT_EQ(parse(first.body).find("message")->find("mentions")->as_array().size(), 2u);
  EXPECT_EQ(stored.find("mentions")->as_array().size(), 0u);
}

TEST_F(ChatRoutesTest, SyncAfterAnExchangeOfMessagesEditsAndMarksIntegration) {
  start_with_workflow();
  const Member ann = member("Ann");
  const Member bob = member("Bob");
  // Each step has a minute of its own, so a time taken from the wrong step would change the synced
  // answer.
  at_minute(1);
  ASSERT_EQ(call("POST", "/api/chat/messages", ann.token,
                 R"({"client_message_id":")" + numbered_uuid(1) +
                     R"(","workflow_id":"w1","body":"Hello team"})")
                .status,
            200u);
  at_minute(2);
  // The body starts with a space that the server trims before it hashes the request, which is why
  // the hash worked out below is taken over "Hi @Ann".
  const std::string bob_message = R"({"client_message_id":")" + numbered_uuid(2) +
                                  R"(","workflow_id":"w1","body":" Hi @Ann","reply_to":1,)"
                                  R"("mention_user_ids":[")" +
                                  ann.id + R"("]})";
  ASSERT_EQ(call("POST", "/api/chat/messages", bob.token, bob_message).status, 200u);
  at_minute(3);
  ASSERT_EQ(call("PUT", "/api/chat/messages/1", ann.token,
                 R"({"body":"Hello team!","expected_edit_version":0})")
                .status,
            200u);
  at_minute(4);
  ASSERT_EQ(call("POST", "/api/chat/read", bob.token, R"({"workflow_id":"w1"})").status, 200u);
  at_minute(5);
  const Reply synced = call("POST", "/api/collaboration/sync", ann.token,
                            R"({"session_id":"5e550000-0000-4000-8000-000000000001",)"
                            R"("workflow_id":"w1","view":"chat","read_up_to":1})");
  ASSERT_EQ(synced.status, 200u) << synced.body;

  std::string answer = synced.body;
  // Bob's request hash covers Ann's id, which the server drew: worked out here from the rule.
  replace_all(answer,
              base::sha256_hex(R"({"body":"Hi @Ann","indicator_id":null,"mention_user_ids":[")" +
                               ann.id + R"("],"reply_to":1,"workflow_id":"w1"})"),
              "<bob-request-hash>");
  // Member ids are new in each run, so the golden file can name the two members only by
  // placeholders.
  replace_all(answer, ann.id, "<ann>");
  replace_all(answer, bob.id, "<bob>");
  std::ifstream golden(std::string(TALLYPORT_SOURCE_DIR) +
                       "/tests/fixtures/server/sync-after-exchange.json");
  const std::string expected{std::istreambuf_iterator<char>(golden), {}};
  // A file that cannot be opened reads as empty text; stopping here tells that apart from a wrong
  // answer.
  ASSERT_FALSE(expected.empty());
  // This compares text, not parsed values, so the order of keys in the answer matters too.
  EXPECT_EQ(answer, minified(expected));
}

}  // namespace
}  // namespace tallyport::server::http
