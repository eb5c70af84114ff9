/*
 * Holds the compiled OpenAPI document against the code it describes: the router's table, the field
 * lists of the body records, and the limit constants. contract() parses the document once, and the
 * lookup helpers at(), text_at() and number_at() read it by path, giving null or a stand-out value
 * where a path ends early. disagreements() compares routes and document in both directions and
 * returns lines of text, so the first test expects an empty list, while the next two damage a copy
 * of one side and expect an exact list. Shape brings records and schemas to one comparable form.
 * The last test fetches the document from a running server and compares it with contract().
 */
#include "server/http/api_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader.h"
#include "server/accounts/authentication.h"
#include "server/accounts/members.h"
#include "server/agents/agent_config.h"
#include "server/agents/agent_requests.h"
#include "server/api/account_bodies.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"
#include "server/api/publication_request.h"
#include "server/api/workflow_bodies.h"
#include "server/collaboration/notifications.h"
#include "server/collaboration/request_checks.h"
#include "server/collaboration/sync_pages.h"
#include "server/http/request_guard.h"
#include "server/http/router.h"
#include "server/http/team_server_fixture.h"
#include "server/store/audit.h"
#include "server/workflows/indicator_review.h"
#include "server/workflows/run_preparation.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;
using testing::Reply;
using testing::request;

// The first call parses the text and later calls return the same object. Because it lives until
// the program ends, pointers that at() returns into it and references handed on by the schema
// helpers stay valid. If parsing fails, the failure is recorded in whichever test called first,
// and later callers get a default value.
const Json& contract() {
  static const Json document = [] {
    auto value = base::json::parse_json_value(openapi_document_text());
    EXPECT_TRUE(value) << "the compiled document is not JSON";
    return value ? std::move(*value) : Json();
  }();
  return document;
}

// A member by path ("paths", "/api", "get"), or null.
const Json* at(const Json& from, std::initializer_list<std::string_view> keys) {
  // Starting at the address of from means an empty key list returns from itself, not null.
  const Json* value = &from;
  for (std::string_view key : keys) {
    if (value->is_array()) {
      // Inside an array the key is a decimal index, so {"tags", "0"} reads the first tag. It must
      // be digits, since std::stoul throws on other text; an index past the end gives null.
      const std::size_t index = static_cast<std::size_t>(std::stoul(std::string(key)));
      if (index >= value->as_array().size()) return nullptr;
      value = &value->as_array()[index];
      continue;
    }
    // A path that tries to go on below a string, number or other scalar ends here as null.
    if (!value->is_object()) return nullptr;
    value = value->find(key);
    if (value == nullptr) return nullptr;
  }
  return value;
}

// Turns both a missing member and one that is not a string into "(none)". Callers can compare or
// print the result without a null check, and a missing operationId shows up in a message as
// "documented as (none)".
std::string text_at(const Json& from, std::initializer_list<std::string_view> keys) {
  const Json* value = at(from, keys);
  return value != nullptr && value->is_string() ? value->as_string() : std::string("(none)");
}

// Follows a local "$ref" of the document.
const Json& resolved(const Json& schema) {
  // A schema without a string "$ref" is returned as it is, so callers can pass inline and
  // referenced schemas alike. One reference is followed: "#/components/schemas/User" loses its
  // prefix and "User" is looked up in contract(). A target that is itself a reference is not
  // followed further.
  const Json* ref = schema.is_object() ? schema.find("$ref") : nullptr;
  if (ref == nullptr || !ref->is_string()) return schema;
  const std::string prefix = "#/components/schemas/";
  const Json* target = at(contract(), {"components", "schemas"});
  if (target != nullptr && ref->as_string().starts_with(prefix)) {
    target = target->find(ref->as_string().substr(prefix.size()));
  }
  // Static because the function returns a reference, which must outlive the call even when the
  // target does not exist.
  static const Json missing;
  return target != nullptr ? *target : missing;
}

// Route methods are written "GET" while the document's keys are "get", so names are lowered before
// a lookup. The lambda takes unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Who may call, as each operation's description opens.
std::string class_opening(AccessClass access) {
  // The returned text is matched as a prefix of the description, so it must agree to the letter,
  // full stops included. The switch has no default. any_caller and external_agent have no standard
  // sentence and reach the fallback at the end, so an /api operation with one of those classes
  // needs an entry in narrower_openings() or a place in kUndescribed.
  switch (access) {
    case AccessClass::viewer:
      return "Human viewer, reviewer, publisher, or administrator. Agent and feed credentials "
             "are excluded.";
    case AccessClass::discovery:
      return "Any valid current access token, including feed and external-agent tokens. This "
             "grants no access to other operations.";
    case AccessClass::feed_reader:
      return "Human or feed-reader token; external-agent tokens excluded.";
    case AccessClass::reviewer:
      return "Human reviewer, publisher, or administrator.";
    case AccessClass::publisher:
      return "Human publisher or administrator.";
    case AccessClass::admin:
    case AccessClass::revoke:
      return "Human administrator.";
    case AccessClass::any_caller:
    case AccessClass::external_agent:
      break;
  }
  return "(no opening for class " + std::to_string(static_cast<int>(access)) + ")";
}

// Operations whose callers are narrower than their route's class, or named otherwise.
const std::map<std::string, std::string, std::less<>>& narrower_openings() {
  // Keyed by operationId and consulted before class_opening(), so an entry here replaces the
  // sentence of the route's class. The text need only be the start of the description. An
  // operation whose id changes loses its entry and is then held to its class's sentence.
  static const std::map<std::string, std::string, std::less<>> openings = {
      {"editChatMessage", "Only the original human author may edit."},
      {"markChatRead", "Human viewer, reviewer, publisher, or administrator."},
      {"listChatRooms", "Human viewer, reviewer, publisher, or administrator."},
      {"listChatNotifications", "Human viewer, reviewer, publisher, or administrator."},
      {"cancelAgentJob", "The requesting human or an administrator."},
      {"retryAgentJob", "The requesting human or an administrator."},
      {"claimAssignedAgentJob", "An enabled external-agent identity."},
      {"completeAssignedAgentJob",
       "The external-agent token assigned to this job, under its current lease."},
      {"failAssignedAgentJob", "External-agent token for this job only."},
      {"getWorkflowEnrichment", "Authorized human viewers can read team-scoped results."},
      {"startWorkflowEnrichment", "Requires a reviewer/publisher/admin."},
  };
  return openings;
}

// Operations the document lists without tags or a description, so with no callers to check.
const std::set<std::string, std::less<>> kUndescribed = {
    "listSharedInvestigations",
    "saveSharedInvestigation",
    "loadSharedInvestigation",
    "findSharedSightings",
};

// The body a route of an operation with this tag reads: the live collaboration and chat, and
// the agents and their jobs, take small JSON bodies (32 KiB, the collaboration sentence); the
// enrichment start (tagged Intelligence) has the same size under its own sentence; everything
// else that takes a body, reviews and workflow configurations among them, may send 32 MiB.
RequestBody body_for_tag(std::string_view tag) {
  if (tag == "Collaboration" || tag == "Agents") return RequestBody::collaboration_limit;
  if (tag == "Intelligence") return RequestBody::enrichment_limit;
  // An operation without tags arrives here as "(none)" from text_at(), so an untagged operation
  // that takes a body is expected to have the server-wide limit.
  return RequestBody::server_limit;
}

// The two 32 KiB kinds get different names, or a message about one being used for the other would
// read "32 KiB, read as 32 KiB". The last kind leaves the switch so that the function ends in a
// return.
std::string_view body_name(RequestBody body) {
  switch (body) {
    case RequestBody::none:
      return "no body";
    case RequestBody::server_limit:
      return "32 MiB";
    case RequestBody::enrichment_limit:
      return "32 KiB (enrichment)";
    case RequestBody::collaboration_limit:
      break;
  }
  return "32 KiB (collaboration)";
}

// What the server says of a body over the limit of an operation limited to 32 KiB: the chat,
// collaboration, agent and agent-job routes (every one of their tags) and the enrichment start;
// empty for the others.
std::string_view too_large_sentence(const MethodRoute& method, const Json& operation) {
  // The enrichment start is recognised by its body kind, the others by their first tag. Going by
  // tag also covers operations that read no body: listAgents is a GET, yet its documented 413 must
  // carry the collaboration sentence.
  if (method.body == RequestBody::enrichment_limit) return api::kEnrichmentTooLargeMessage;
  const std::string tag = text_at(operation, {"tags", "0"});
  if (tag == "Collaboration" || tag == "Agents") return api::kCollaborationTooLargeMessage;
  return {};
}

// Every disagreement between a route table and the document, one line each.
std::vector<std::string> disagreements(const std::vector<PathRoute>& routes, const Json& doc) {
  // Lines come out in the order of the route table, and within one operation in the order of the
  // checks below; documented but unserved operations follow at the end. The tests compare the
  // whole vector, so reordering routes or checks changes what they must expect.
  std::vector<std::string> out;
  const Json* paths = doc.find("paths");
  if (paths == nullptr || !paths->is_object()) return {"the document has no paths"};
  std::set<std::string> served;  // "get /api/x"
  for (const PathRoute& route : routes) {
    const std::string pattern(route.pattern);
    for (const MethodRoute& method : route.methods) {
      const std::string name = std::string(method_text(method.method)) + " " + pattern;
      const bool api = is_api_path(pattern);
      // The lowered method is a temporary that lives until the end of this statement. That is long
      // enough, because at() returns a pointer into the document and keeps none of the keys.
      const Json* operation = at(*paths, {pattern, lower(method_text(method.method))});
      // Routes outside /api must be absent from the document. None of the later checks apply to
      // them, and they are not added to served.
      if (!api) {
        if (operation != nullptr) out.push_back(name + ": a route outside /api is documented");
        continue;
      }
      // Recorded by method and path, not by operationId, and before the checks that follow. An
      // operation documented under a different id is therefore reported once as misnamed and not
      // again as unserved.
      served.insert(lower(method_text(method.method)) + " " + pattern);
      const std::string id(method.operation_id);
      if (operation == nullptr) {
        out.push_back(name + " (" + id + "): not in the document");
        // Everything below dereferences operation, so a missing one ends its checks here with a
        // single line.
        continue;
      }
      // A wrong id does not stop the comparison; the remaining checks go on with the id the route
      // serves.
      if (text_at(*operation, {"operationId"}) != id) {
        out.push_back(name + ": documented as " + text_at(*operation, {"operationId"}) +
                      ", served as " + id);
      }
      auto narrower = narrower_openings().find(id);
      const std::string opening = narrower != narrower_openings().end()
                                      ? narrower->second
                                      : class_opening(method.access_class);
      // These ids are excused from the opening sentence but must then have no description at all.
      // Adding one to the document is reported until the id is taken out of kUndescribed, after
      // which its opening is checked like the others.
      if (kUndescribed.contains(id)) {
        if (at(*operation, {"description"}) != nullptr) {
          out.push_back(name + " (" + id + "): documented with a description");
        }
      } else if (!text_at(*operation, {"description"}).starts_with(opening)) {
        out.push_back(name + " (" + id + "): the description does not open with \"" + opening +
                      "\"");
      }
      // Compares two yes-or-no answers, so it fires in both directions. The message tells the
      // document's side: when the route takes a body and the two differ, the document must lack
      // it, hence "absent".
      if ((at(*operation, {"requestBody"}) != nullptr) != method.takes_body()) {
        out.push_back(name + " (" + id + "): the request body is documented as " +
                      (method.takes_body() ? "absent" : "present"));
      }
      if (method.takes_body()) {
        const std::string tag = text_at(*operation, {"tags", "0"});
        const RequestBody wanted = body_for_tag(tag);
        // The wanted size comes from the document's tag and the actual one from the route. Moving
        // an operation to another tag can therefore fail here although its route is unchanged.
        if (method.body != wanted) {
          out.push_back(name + " (" + id + "): tagged " + tag + ", which calls for a body of " +
                        std::string(body_name(wanted)) + ", read as " +
                        std::string(body_name(method.body)));
        }
        // A body that does not read is refused as the error table says; the investigation
        // operations keep their short set of answers.
        for (const std::string_view status : {"400", "413", "415", "422"}) {
          // Each missing status gets its own line, in the order of the list above, so one
          // operation can add up to four.
          if (!kUndescribed.contains(id) && at(*operation, {"responses", status}) == nullptr) {
            out.push_back(name + " (" + id + "): reads a body, but " + std::string(status) +
                          " is not documented");
          }
        }
      }
      // A 413 of a route limited to 32 KiB names its limit in the sentence the server says.
      const std::string_view too_large = too_large_sentence(method, *operation);
      // An absent 413 is not reported here: for operations that read a body the loop above already
      // does that, and the others need not document one. If it is present, its description must
      // equal the server's sentence exactly, not merely begin with it.
      if (!too_large.empty() && at(*operation, {"responses", "413"}) != nullptr &&
          text_at(*operation, {"responses", "413", "description"}) != too_large) {
        out.push_back(name + " (" + id + "): its 413 does not say \"" + std::string(too_large) +
                      "\"");
      }
      // The common error set carries 408 exactly where a JSON body is read.
      if (at(*operation, {"responses", "405"}) != nullptr &&
          (at(*operation, {"responses", "408"}) != nullptr) != method.takes_body()) {
        // An operation that does not document 405 is passed over, since 405 is taken as the sign
        // that it uses the common error set. As with the request body, the message names the
        // document's side of the mismatch.
        out.push_back(name + " (" + id + "): 408 is documented as " +
                      (method.takes_body() ? "absent" : "present"));
      }
    }
  }
  // The opposite direction: walks the document and looks each operation up among the served ones.
  // The first pass cannot find these, as it starts from routes that exist.
  for (const auto& [path, operations] : paths->as_object()) {
    if (!operations.is_object()) continue;
    // Every key under a path is taken for a method, so the document may hold nothing else there,
    // such as parameters shared by a whole path.
    for (const auto& [method, operation] : operations.as_object()) {
      const std::string id = text_at(operation, {"operationId"});
      // The document's own lower-case key is used for both lookup and message. A leftover
      // therefore prints as "get /api/me", while lines from the first pass begin with "GET".
      if (!served.contains(method + " " + path)) {
        out.push_back(method + " " + path + " (" + id + "): documented but not served");
      }
    }
  }
  return out;
}

// Builds the router from a default AppState, which is enough here because the tests read the table
// and call no handler. The table is returned by value, so it outlives the local state and router,
// and each caller may change its own.
std::vector<PathRoute> server_routes() {
  const AppState state;
  return build_router(state).routes();
}

TEST(ApiContractTest, EveryApiRouteIsDocumentedWithItsOperationAndCallers) {
  // Comparing with an empty list, instead of checking empty(), makes a failure print every
  // disagreement at once.
  EXPECT_EQ(disagreements(server_routes(), contract()), std::vector<std::string>{});
}

TEST(ApiContractTest, TheAgreementCheckCatchesRoutesAndOperationsOnEitherSide) {
  auto routes = server_routes();
  // Appended to the end of the table, so its line comes after those of the other changed routes
  // and before the unserved operation.
  MethodRoute extra{Method::get, "listExtras", AccessClass::viewer, RequestBody::none, {}, {}};
  routes.push_back(PathRoute{"/api/extras", {extra}});
  // A route served under the wrong class, chat and agent routes given the server-wide body
  // limit and a workflow write the collaboration one, and a documented operation no longer
  // served.
  for (PathRoute& route : routes) {
    // Methods are picked by position: index 1 must be the POST of /api/users, as the expected text
    // shows. Adding a method ahead of it in the route table would put the change on another
    // operation.
    if (route.pattern == "/api/users") route.methods.at(1).access_class = AccessClass::viewer;
    if (route.pattern == "/api/chat/messages/{id}" || route.pattern == "/api/agent-jobs/claim") {
      route.methods.at(0).body = RequestBody::server_limit;
    }
    // Gives one line, not two. With the body kind changed, too_large_sentence() no longer sees
    // enrichment_limit, and the tag Intelligence has no sentence of its own, so the 413 wording
    // goes unchecked.
    if (route.pattern == "/api/workflows/{id}/enrichment") {
      route.methods.at(1).body = RequestBody::collaboration_limit;
    }
    if (route.pattern == "/api/workflows/{id}/publish") {
      route.methods.at(0).body = RequestBody::collaboration_limit;
    }
  }
  // With the route gone, "get /api/me" is not in served, and the second pass of disagreements()
  // reports it.
  std::erase_if(routes, [](const PathRoute& route) { return route.pattern == "/api/me"; });
  EXPECT_EQ(disagreements(routes, contract()),
            (std::vector<std::string>{
                "POST /api/users (createUser): the description does not open with \"Human "
                "viewer, reviewer, publisher, or administrator. Agent and feed credentials are "
                "excluded.\"",
                "PUT /api/chat/messages/{id} (editChatMessage): tagged Collaboration, which calls "
                "for a body of 32 KiB (collaboration), read as 32 MiB",
                "POST /api/agent-jobs/claim (claimAssignedAgentJob): tagged Agents, which calls "
                "for a body of 32 KiB (collaboration), read as 32 MiB",
                "POST /api/workflows/{id}/publish (publishWorkflow): tagged Publication, which "
                "calls for a body of 32 MiB, read as 32 KiB (collaboration)",
                "POST /api/workflows/{id}/enrichment (startWorkflowEnrichment): tagged "
                "Intelligence, which calls for a body of 32 KiB (enrichment), read as 32 KiB "
                "(collaboration)",
                "GET /api/extras (listExtras): not in the document",
                "get /api/me (getIdentity): documented but not served",
            }));
}

TEST(ApiContractTest, TheAgreementCheckCatchesMissingAnswersAndUnnamedLimits) {
  // A copy, because contract() is shared with the other tests and must not be changed.
  Json doc = contract();
  Json::Object& paths = doc.as_object().at("paths").as_object();
  // The return type is written out because a plain lambda would return the object by value, and
  // the edits below would then change a temporary instead of doc. Each at() throws if the path or
  // method is no longer in the document.
  const auto responses = [&](std::string_view path, std::string_view method) -> Json::Object& {
    return paths.at(std::string(path))
        .as_object()
        .at(std::string(method))
        .as_object()
        .at("responses")
        .as_object();
  };
  // 415 is removed before 400, yet 400 is expected first below: the order of the lines follows the
  // status list in disagreements(), not the order of the edits.
  responses("/api/workflows/{id}/enrichment", "post").erase("415");
  responses("/api/workflows/{id}/enrichment", "post").erase("400");
  responses("/api/workflows/{id}/enrichment", "post").at("413").as_object().at("description") =
      Json(std::string("Request is too large."));
  responses("/api/chat/messages", "post").at("413").as_object().at("description") =
      Json(std::string("Request is too large."));
  // This GET reads no body, which shows that the 413 sentence is checked by tag even where no
  // request body is involved.
  responses("/api/agents", "get").at("413").as_object().at("description") =
      Json(std::string("Request body exceeds the endpoint limit."));
  responses("/api/users", "post").erase("422");
  EXPECT_EQ(disagreements(server_routes(), doc),
            (std::vector<std::string>{
                "POST /api/users (createUser): reads a body, but 422 is not documented",
                "POST /api/chat/messages (sendChatMessage): its 413 does not say \"Collaboration "
                "requests are limited to 32 KiB.\"",
                "GET /api/agents (listAgents): its 413 does not say \"Collaboration requests are "
                "limited to 32 KiB.\"",
                "POST /api/workflows/{id}/enrichment (startWorkflowEnrichment): reads a body, but "
                "400 is not documented",
                "POST /api/workflows/{id}/enrichment (startWorkflowEnrichment): reads a body, but "
                "415 is not documented",
                "POST /api/workflows/{id}/enrichment (startWorkflowEnrichment): its 413 does not "
                "say \"The request exceeds the 32 KiB HTTP body limit.\"",
            }));
}

TEST(ApiContractTest, DocumentHasTheFixedTopLevelMembersAndTheTablesCounts) {
  const Json& doc = contract();
  // The versions, the tag names with their order, and the schema count further down are written
  // out by hand, so a deliberate change to one of them in the document must be repeated here.
  EXPECT_EQ(text_at(doc, {"openapi"}), "3.1.0");
  EXPECT_EQ(text_at(doc, {"info", "version"}), "0.5.3");
  std::vector<std::string> tags;
  for (const Json& tag : doc.find("tags")->as_array()) tags.push_back(text_at(tag, {"name"}));
  EXPECT_EQ(tags,
            (std::vector<std::string>{"Identity", "Members", "Workflows", "Review", "Publication",
                                      "Feeds", "Collaboration", "Agents", "Intelligence"}));
  std::size_t operations = 0;
  std::size_t untagged = 0;
  for (const auto& [path, methods] : doc.find("paths")->as_object()) {
    for (const auto& [method, operation] : methods.as_object()) {
      ++operations;
      const Json* op_tags = operation.find("tags");
      // An operation without tags must also have no description. Their number is compared with
      // kUndescribed below, and disagreements() checks those ids one by one.
      if (op_tags == nullptr) {
        ++untagged;
        EXPECT_EQ(operation.find("description"), nullptr) << path;
        continue;
      }
      // The other checks read tag "0" alone, so a second tag would go unnoticed by them. The
      // assertion also guards the front() call, which needs a tag to be there.
      ASSERT_EQ(op_tags->as_array().size(), 1u) << method << " " << path;
      const std::string tag = op_tags->as_array().front().as_string();
      EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << path;
    }
  }
  // As many paths and operations as the route table serves under /api.
  std::size_t api_paths = 0;
  std::size_t api_operations = 0;
  for (const PathRoute& route : server_routes()) {
    if (!is_api_path(route.pattern)) continue;
    ++api_paths;
    api_operations += route.methods.size();
  }
  // The counts add something to disagreements(), which keeps served routes in a set: a route
  // listed twice would pass there, but it raises the count here above that of the document.
  EXPECT_EQ(doc.find("paths")->as_object().size(), api_paths);
  EXPECT_EQ(operations, api_operations);
  EXPECT_EQ(untagged, kUndescribed.size());
  EXPECT_EQ(at(doc, {"components", "schemas"})->as_object().size(), 44u);
}

// The members of a record as its `fields` list declares them.
struct Shape {
  // Kept in declaration order by shape_of(), so both lists must be sorted before two shapes are
  // compared.
  std::vector<std::string> members;
  std::vector<std::string> required;
};

// Default-constructs a T and passes its fields() a visitor that notes each key and ignores the
// value. T therefore needs a default constructor and a static fields() that reports its members
// whatever they hold. A member not listed in fields() does not appear in the shape. Any presence
// other than required counts as optional.
template <typename T>
Shape shape_of() {
  T record{};
  Shape shape;
  T::fields(record, [&shape](model::Field field, const auto&) {
    shape.members.emplace_back(field.key);
    if (field.presence == base::json::Presence::required) shape.required.emplace_back(field.key);
  });
  return shape;
}

// A schema without "properties" or "required" gives an empty list for that part, so a record with
// no required members matches a schema that omits "required". With every_member_required the
// schema's own list is replaced by all its members. Both lists are sorted because order carries no
// meaning in the comparison.
Shape shape_of_schema(const Json& schema, bool every_member_required) {
  Shape shape;
  if (const Json* properties = schema.find("properties"); properties && properties->is_object()) {
    for (const auto& [key, member] : properties->as_object()) shape.members.push_back(key);
  }
  if (const Json* required = schema.find("required"); required && required->is_array()) {
    for (const Json& key : required->as_array()) shape.required.push_back(key.as_string());
  }
  if (every_member_required) shape.required = shape.members;
  std::sort(shape.members.begin(), shape.members.end());
  std::sort(shape.required.begin(), shape.required.end());
  return shape;
}

// Searches every path in turn and returns the first match, or null for an unknown id. The pointer
// leads into contract() and stays valid.
const Json* operation_by_id(std::string_view id) {
  for (const auto& [path, methods] : contract().find("paths")->as_object()) {
    for (const auto& [method, operation] : methods.as_object()) {
      if (text_at(operation, {"operationId"}) == id) return &operation;
    }
  }
  return nullptr;
}

// An unknown operation, or one without a JSON body, gives the default value instead of null.
// RecordsMatchTheirSchemas therefore asserts is_object() before it reads the result. A body given
// as "$ref" is resolved, so callers see the properties themselves.
const Json& body_schema(std::string_view operation_id) {
  static const Json missing;
  const Json* operation = operation_by_id(operation_id);
  const Json* schema =
      operation ? at(*operation, {"requestBody", "content", "application/json", "schema"})
                : nullptr;
  return schema ? resolved(*schema) : missing;
}

// Looks the name up directly and, unlike body_schema(), does not follow a "$ref" found there.
const Json& named_schema(std::string_view name) {
  static const Json missing;
  const Json* schema = at(contract(), {"components", "schemas", name});
  return schema ? *schema : missing;
}

struct RecordCase {
  std::string where;  // an operationId's body, or "#Name" for a schema
  Shape record;
  std::vector<std::string> not_documented = {};  // read only so that the handler can refuse it
  // False where the schema must leave undeclared members open, as for saveSharedInvestigation.
  bool refuses_undeclared = true;
  // Records the server writes: every member is sent, so every member is required.
  bool written = false;
};

TEST(ApiContractTest, RecordsMatchTheirSchemas) {
  const RecordCase cases[] = {
      {"createUser", shape_of<api::CreateUser>()},
      {"changeUserRole", shape_of<api::UpdateRole>()},
      {"createWorkflow", shape_of<api::CreateWorkflow>()},
      {"configureWorkflow", shape_of<api::UpdateWorkflow>()},
      {"prepareWorkflow", shape_of<api::PrepareRequest>(), {"as_of"}},
      {"decideIndicators", shape_of<api::DecisionRequest>()},
      {"renewIndicators", shape_of<api::RenewRequest>()},
      {"verifyIndicators", shape_of<api::VerifyRequest>()},
      {"publishWorkflow", shape_of<api::PublishRequest>()},
      {"requestPublication", shape_of<api::PublishRequest>()},
      {"approvePublication", shape_of<api::PublishRequest>()},
      {"rejectPublication", shape_of<api::RejectRequest>()},
      {"syncCollaboration", shape_of<api::SyncRequest>()},
      {"leaveCollaboration", shape_of<api::LeaveRequest>()},
      {"markChatRead", shape_of<api::ReadRequest>()},
      {"sendChatMessage", shape_of<api::MessageRequest>()},
      {"editChatMessage", shape_of<api::EditMessageRequest>()},
      {"saveSharedInvestigation", shape_of<api::Save>(), {}, false},
      {"startWorkflowEnrichment", shape_of<api::StartEnrichment>()},
      {"createAgent", shape_of<api::AgentConfig>()},
      {"updateAgent", shape_of<api::AgentConfig>()},
      {"cancelAgentJob", shape_of<api::AttemptRequest>()},
      {"retryAgentJob", shape_of<api::AttemptRequest>()},
      {"claimAssignedAgentJob", shape_of<api::ClaimRequest>()},
      {"completeAssignedAgentJob", shape_of<api::CompleteRequest>()},
      {"failAssignedAgentJob", shape_of<api::FailRequest>()},
      {"#WorkflowConfig", shape_of<workflow::WorkflowConfig>()},
      {"#WorkflowSource", shape_of<workflow::WorkflowSource>()},
      {"#WorkflowPolicy", shape_of<workflow::WorkflowPolicy>()},
      {"#FieldMapping", shape_of<model::FieldMapping>()},
      {"#Profile", shape_of<model::Profile>()},
      {"#WarningList", shape_of<model::WarningList>()},
      {"#User", shape_of<api::User>(), {}, true, true},
      {"#Release", shape_of<workflow::Release>(), {}, true, true},
      {"#ReleasedIndicator", shape_of<workflow::ReleasedIndicator>(), {}, true, true},
      {"#ReleaseDelta", shape_of<workflow::ReleaseDelta>(), {}, true, true},
      {"#PublicationRequest", shape_of<api::PublicationRequest>(), {}, true, true},
  };
  for (const RecordCase& c : cases) {
    // Names the case in each failure, as all of them share the same few expectations.
    SCOPED_TRACE(c.where);
    const Json& schema =
        c.where.starts_with('#') ? named_schema(c.where.substr(1)) : body_schema(c.where);
    ASSERT_TRUE(schema.is_object());
    // Copied because the cases are const, while the lists are trimmed and sorted below.
    Shape want = c.record;
    for (const std::string& member : c.not_documented) {
      // Removed from both lists, or a required member would still be expected in the schema's
      // "required". For prepareWorkflow this drops as_of, which the record declares and the schema
      // must not show.
      std::erase(want.members, member);
      std::erase(want.required, member);
    }
    // For a record the server writes, the presence given in fields() is set aside: a member that
    // is optional when read must still be listed as required.
    if (c.written) want.required = want.members;
    std::sort(want.members.begin(), want.members.end());
    std::sort(want.required.begin(), want.required.end());
    const Shape documented = shape_of_schema(schema, false);
    EXPECT_EQ(documented.members, want.members);
    EXPECT_EQ(documented.required, want.required);
    // Counts as refusing just when additionalProperties is the literal false. If it is absent,
    // true or a schema, undeclared members are taken as allowed.
    const Json* additional = schema.find("additionalProperties");
    EXPECT_EQ(additional != nullptr && additional->is_bool() && !additional->as_bool(),
              c.refuses_undeclared);
  }
  // The snapshots inside a prepare body.
  const Json* inputs = at(body_schema("prepareWorkflow"), {"properties", "inputs", "items"});
  // The path stops at "items", and at() does not follow references, so the item schema has to be
  // written inline for its properties to be found.
  ASSERT_NE(inputs, nullptr);
  Shape snapshot = shape_of<api::SourcePayload>();
  std::sort(snapshot.members.begin(), snapshot.members.end());
  // Compares member names alone; which of them are required is not checked for snapshots.
  EXPECT_EQ(shape_of_schema(*inputs, false).members, snapshot.members);
}

// Gives -1 for a missing or non-integer value. A limit dropped from the document then fails as -1
// against the enforced number, for instance, instead of needing a null check in each case.
std::int64_t number_at(const Json& schema, std::initializer_list<std::string_view> keys) {
  const Json* value = at(schema, keys);
  if (value == nullptr) return -1;
  if (value->is_u64()) return static_cast<std::int64_t>(value->as_u64());
  if (value->is_i64()) return value->as_i64();
  return -1;
}

// Returns the schema of the named parameter, where "maximum" and "default" are kept, not the
// parameter object around it. An unknown operation or name gives the default value, in which
// number_at() finds nothing and answers -1.
const Json& parameter(std::string_view operation_id, std::string_view name) {
  static const Json missing;
  const Json* operation = operation_by_id(operation_id);
  const Json* parameters = operation ? operation->find("parameters") : nullptr;
  if (parameters == nullptr) return missing;
  for (const Json& p : parameters->as_array()) {
    if (text_at(p, {"name"}) == name) return *p.find("schema");
  }
  return missing;
}

TEST(ApiContractTest, LimitsAreTheOnesTheHandlersEnforce) {
  // Brings the constants to the signed type that number_at() returns, so both sides compare alike
  // and its -1 cannot turn into a huge unsigned number.
  const auto limit = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  struct LimitCase {
    std::string what;
    std::int64_t documented;
    std::int64_t enforced;
  };
  // Each row pairs a number read from the document with the constant of the same limit, so
  // changing either one alone fails. One constant may back several rows: kChatTextMaxChars must
  // hold for sent messages, edited messages and agent answers. In the provider key row, "0" picks
  // the first alternative of anyOf.
  const LimitCase cases[] = {
      {"message body", number_at(named_schema("SendMessage"), {"properties", "body", "maxLength"}),
       limit(kChatTextMaxChars)},
      {"edited body",
       number_at(body_schema("editChatMessage"), {"properties", "body", "maxLength"}),
       limit(kChatTextMaxChars)},
      {"agent answer",
       number_at(body_schema("completeAssignedAgentJob"), {"properties", "body", "maxLength"}),
       limit(kChatTextMaxChars)},
      {"mentions",
       number_at(named_schema("SendMessage"), {"properties", "mention_user_ids", "maxItems"}),
       limit(kMaxMentions)},
      {"decided ids", number_at(named_schema("DecideWorkflow"), {"properties", "ids", "maxItems"}),
       limit(kMaxSelectedIndicators)},
      {"renewed ids", number_at(named_schema("RenewWorkflow"), {"properties", "ids", "maxItems"}),
       limit(kMaxSelectedIndicators)},
      {"verified ids", number_at(named_schema("VerifyWorkflow"), {"properties", "ids", "maxItems"}),
       limit(kMaxSelectedIndicators)},
      {"snapshots",
       number_at(named_schema("PrepareWorkflow"), {"properties", "inputs", "maxItems"}),
       limit(kMaxPrepareInputs)},
      {"provider key",
       number_at(named_schema("AgentConfig"), {"properties", "api_key", "anyOf", "0", "maxLength"}),
       limit(kMaxProviderKeyBytes)},
      {"audit page", number_at(parameter("listTeamAudit", "limit"), {"maximum"}),
       limit(kAuditMaxLimit)},
      {"audit default", number_at(parameter("listTeamAudit", "limit"), {"default"}),
       limit(kAuditDefaultLimit)},
      {"notifications",
       number_at(named_schema("SyncResult"), {"properties", "notifications", "maxItems"}),
       limit(kNotificationLimit)},
      {"synced messages",
       number_at(named_schema("SyncResult"), {"properties", "messages", "maxItems"}),
       limit(kSyncPageSize)},
  };
  // EXPECT lets the remaining rows run, so one pass shows every limit that differs, each with its
  // label.
  for (const LimitCase& c : cases) EXPECT_EQ(c.documented, c.enforced) << c.what;
}

// Downloads through the real server: any account that may use the API gets the same compact
// bytes; a request without a token does not.
class ApiContractServerTest : public testing::TeamServerFixture {};

TEST_F(ApiContractServerTest, ServesTheDocumentCompactToEveryKindOfCallerIntegration) {
  // Comes first because the calls below go to the running server.
  start();
  const Member feed = member("Feed", "feed_reader");
  const Reply external =
      call("POST", "/api/agents", admin_token_, R"({"name":"Runner","kind":"external"})");
  // Stops the test on failure, since the agent's token is read from this reply and the checks
  // further down need it.
  ASSERT_EQ(external.status, 200u) << external.body;
  const std::string agent_token = testing::text_of(testing::parse(external.body), "token");

  const Reply first = call("GET", "/api/openapi.json", admin_token_);
  ASSERT_EQ(first.status, 200u) << first.body;
  // Fixes both the spacing and the order: "components" opens the document and "Agent" is its first
  // schema, with no blanks between them.
  EXPECT_TRUE(first.body.starts_with(R"({"components":{"schemas":{"Agent":)"));
  // JSON strings cannot contain a raw line break, so any found here would come from formatting.
  EXPECT_EQ(first.body.find('\n'), std::string::npos);
  // Escapes of the stored text come out as UTF-8.
  EXPECT_NE(first.body.find("lookup for 1\xE2\x80\x93"
                            "100 indicator IDs"),
            std::string::npos);
  // The literal above is split after \x93 because a hex escape takes in all hex digits that
  // follow, and "100" would become part of it. Here the next letter is s, which is not a hex
  // digit, so no split is needed.
  EXPECT_NE(first.body.find("member\xE2\x80\x99s per-room"), std::string::npos);
  // Shows that compacting changed the form and not the content.
  EXPECT_EQ(testing::parse(first.body), contract());

  // The administrator appears a second time on purpose of comparison: the same caller must get
  // identical bytes on a repeated request, as the feed reader and the external agent do.
  for (const std::string& token : {feed.token, agent_token, admin_token_}) {
    const Reply again = call("GET", "/api/openapi.json", token);
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.body, first.body);
  }
  const Reply anonymous = client_.exchange(request("GET", "/api/openapi.json", "", ""));
  EXPECT_EQ(anonymous.status, 401u);
}

}  // namespace
}  // namespace tallyport::server::http
