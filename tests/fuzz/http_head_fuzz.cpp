// The outbound HTTP client's response head, read line by line as the transport hands it over:
// every completed head has a final status of three digits, header names and values without the
// space or tab around them, and a content length only where one was declared and no transfer
// encoding was named.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/http.h"
#include "fuzz_check.h"

namespace {

namespace http = tallyport::base::http;

// Space and tab are cut from both ends of a field, a line's break from its end.
bool trimmed(std::string_view text) {
  if (text.empty()) return true;
  const char front = text.front(), back = text.back();
  return front != ' ' && front != '\t' && back != ' ' && back != '\t' && back != '\r' &&
         back != '\n';
}

void check_head(const http::ResponseHead& head) {
  TP_FUZZ_CHECK(head.status >= 200 && head.status <= 999, "a completed head is final");
  for (const http::Header& header : head.headers) {
    TP_FUZZ_CHECK(header.name.find(':') == std::string::npos, "a name holds no colon");
    TP_FUZZ_CHECK(trimmed(header.name) && trimmed(header.value), "fields are trimmed");
  }
  if (head.content_length) {
    TP_FUZZ_CHECK(http::find_header(head.headers, "content-length") != nullptr,
                  "a content length was declared");
    TP_FUZZ_CHECK(http::find_header(head.headers, "transfer-encoding") == nullptr,
                  "no content length beside a transfer encoding");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  http::ResponseHead head;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    if (http::read_response_head_line(head, text.substr(0, end))) check_head(head);
    text.remove_prefix(end);
  }
  return 0;
}
