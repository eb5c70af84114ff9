#include "server/api/collaboration_bodies.h"

namespace tallyport::server::api {

std::string default_token_limit_field() { return "auto"; }

}  // namespace tallyport::server::api
