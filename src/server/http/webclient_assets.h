#pragma once

#include <string_view>

namespace tallyport::server::http {

// The browser client's files, compiled in from assets/webclient at build time.
std::string_view webclient_index_html();
std::string_view webclient_app_js();
std::string_view webclient_style_css();
std::string_view webclient_favicon_svg();

}  // namespace tallyport::server::http
