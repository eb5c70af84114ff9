#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/review.h"

namespace tallyport::engine {

// The host an indicator stands for: the value of addresses and domains, a URL's host
// (brackets removed, ASCII letters lowered), the domain of an e-mail address; none for
// hashes, URLs that do not parse or have no host, and e-mail values without "@".
std::optional<std::string> indicator_host(const model::Indicator& indicator);

// The special-use label of an address text ("private-use", "loopback", ...), or none.
std::optional<std::string_view> special_use_range(std::string_view address);

// Appends the findings that come from the indicator's host and value: special-use
// addresses or names, internationalised names, file-like names and URL credentials.
void classify_indicator(model::Indicator& indicator);

}  // namespace tallyport::engine
