#pragma once

#include <span>
#include <string_view>

namespace tallyport::server::http {

// One file of the browser client: the route it is served at without authentication, its
// content type and its bytes.
struct WebclientAsset {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
};

// The browser client's files, compiled in at build time from the table in
// cmake/embed_assets.cmake (the script joined from the modules of assets/webclient).
std::span<const WebclientAsset> webclient_assets();

}  // namespace tallyport::server::http
