// What the team server reads from a request before any handler runs, and what its clients read
// back: the request bodies, query strings, the router, the Host, Origin and Transfer-Encoding
// checks, the provider URL rule, and the desktop's sign-in, token and context files. The first
// byte picks the reader. A refusal is a value, never a crash.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_provider/provider_endpoint.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "server/api/access_token.h"
#include "server/api/account_bodies.h"
#include "server/api/client_records.h"
#include "server/api/collaboration_bodies.h"
#include "server/api/query.h"
#include "server/api/workflow_bodies.h"
#include "server/http/request_guard.h"
#include "server/http/router.h"

namespace {

namespace api = tallyport::server::api;
namespace http = tallyport::server::http;

// The fold over the comma operator runs the lambda once for each type, in the order listed, on the
// same text. A body that reads is dropped; one that fails must turn into an answer with one of the
// two statuses.
template <typename... Bodies>
void bodies(std::string_view text) {
  (
      [&] {
        auto body = Bodies::deserialize(text);
        if (!body) {
          const api::ApiError answer = api::json_rejection(body.error());
          TP_FUZZ_CHECK(answer.status == 400 || answer.status == 422,
                        "a body failure is 400 or 422");
        }
      }(),
      ...);
}

// The results are thrown away: what is tested is that decoding and each typed reading return at
// all, whatever the text.
template <typename... Queries>
void queries(std::string_view text) {
  (void)api::decode_query(text);
  ((void)api::read_query<Queries>(text), ...);
}

void routing(std::string_view text) {
  // Built on the first call and kept for the later ones, so a run pays only for the match. No
  // handler is called here, so an empty AppState is enough.
  static const http::Router router = http::build_router(http::AppState{});
  if (auto match = router.match(text)) {
    TP_FUZZ_CHECK(match->route != nullptr, "a match names its route");
    // Goes through every method of the matched route, as the match is by path alone. The equality
    // works both ways: a body without a limit fails, and so does a limit without a body.
    for (const http::MethodRoute& method : match->route->methods) {
      TP_FUZZ_CHECK((http::body_limit_bytes(method.body) > 0) == method.takes_body(),
                    "a route that reads a body has a limit, and only such a route");
    }
  }
  (void)http::is_api_path(text);
}

void guard(std::string_view text) {
  // Host, Origin and query from the three thirds of the text.
  const std::size_t third = text.size() / 3;
  // The division rounds down and the query takes the remainder: 10 bytes give a host of 3, an
  // origin of 3 and a query of 4. Below 3 bytes the host and origin are empty and the query is the
  // whole text.
  const std::string_view host = text.substr(0, third);
  const std::string_view origin = text.substr(third, third);
  const std::string_view query = text.substr(2 * third);
  const std::vector<std::string> allowed = {"127.0.0.1:4783", "localhost:4783", "[::1]:4783"};
  // Each method is tried with the input's origin against a plain HTTP loopback server, then with
  // no origin against an HTTPS one.
  for (const char* method : {"GET", "POST"}) {
    (void)http::check_request_head(method, query, host, origin, "http://127.0.0.1:4783", allowed);
    (void)http::check_request_head(method, query, host, std::nullopt, "https://team.example",
                                   {"team.example"});
  }
  // The same three pieces serve again, now as transfer codings.
  const std::vector<std::string_view> codings = {host, origin, query};
  if (auto refusal = http::transfer_coding_refusal(codings)) {
    TP_FUZZ_CHECK(*refusal == 400 || *refusal == 501, "a coding refusal is 400 or 501");
  }
  api::ApiResponse answer;
  // Gives a status from 400 to 599 by length: 250 bytes make 400 + 50 = 450.
  answer.status = static_cast<std::uint16_t>(400 + text.size() % 200);
  answer.headers.emplace_back("content-type", std::string(host));
  answer.headers.emplace_back("allow", std::string(origin));
  http::finish_answer(answer, "https://team.example");
  TP_FUZZ_CHECK(!answer.headers.empty(), "an answer keeps its security headers");
}

void client_files(std::string_view text) {
  (void)api::read_signins(text);
  (void)api::read_token_file(text);
  (void)api::read_context_snapshot(text);
  (void)api::has_access_token_form(text);
  // The provider URL arrives as JSON text, so always as UTF-8.
  if (!tallyport::base::is_valid_utf8(text)) return;
  auto endpoint = tallyport::agent_provider::normalize_provider_endpoint(text);
  // The string alternative holds the normal form. Normalising it again must succeed and change
  // nothing; the other alternative, a refusal, needs no further check.
  if (const auto* normal = std::get_if<std::string>(&endpoint)) {
    auto again = tallyport::agent_provider::normalize_provider_endpoint(*normal);
    const auto* twice = std::get_if<std::string>(&again);
    TP_FUZZ_CHECK(twice && *twice == *normal, "a provider URL's normal form is stable");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without this, data[0] would be read past the end and size - 1 would wrap round.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder picks the reader, so a first byte of 10 gives 4 and runs guard(). Every
  // remainder from 0 to 5 has its case, and the first byte is not part of the text.
  switch (data[0] % 6) {
    case 0:
      bodies<api::CreateUser, api::UpdateRole, api::CreateWorkflow, api::UpdateWorkflow,
             api::PrepareRequest, api::DecisionRequest, api::RenewRequest, api::VerifyRequest,
             api::PublishRequest, api::RejectRequest>(text);
      break;
    case 1:
      bodies<api::SyncRequest, api::LeaveRequest, api::ReadRequest, api::MessageRequest,
             api::EditMessageRequest, api::Save, api::StartEnrichment, api::AgentConfig,
             api::AttemptRequest, api::ClaimRequest, api::CompleteRequest, api::FailRequest>(text);
      break;
    case 2:
      queries<api::AuditQuery, api::NotificationsQuery, api::ChatHistoryQuery, api::GraphQuery,
              api::AgentJobsQuery>(text);
      break;
    case 3:
      routing(text);
      break;
    case 4:
      guard(text);
      break;
    case 5:
      client_files(text);
      break;
  }
  return 0;
}
