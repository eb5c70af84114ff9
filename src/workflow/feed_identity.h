#pragma once

// What binds a pulled feed to one team server and one workflow. Feed pull and the
// deployment planner use these same checks, so every snapshot that pull writes can be
// planned and nothing else can.

#include <string>
#include <string_view>

#include "base/result.h"

namespace tallyport::workflow {

// The server's origin text ("scheme://host[:port]"): HTTPS, or plain HTTP to a loopback
// literal (127.0.0.0/8, ::1, "localhost"), with no credentials, query, fragment or path.
base::Result<std::string> check_feed_origin(std::string_view server);

// SHA-256 hex of "tallyport-published-feed\n{origin}\n{workflow_id}".
std::string feed_identity(std::string_view origin, std::string_view workflow_id);

}  // namespace tallyport::workflow
