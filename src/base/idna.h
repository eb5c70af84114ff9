#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tallyport::base {

// UTS #46 ToASCII with the URL Standard's settings: non-transitional processing, CheckBidi and
// CheckJoiners on; CheckHyphens, STD3 rules and DNS length checks off, so hyphen placement,
// label and name lengths and characters such as "_" or "*" are left to the caller's own rules.
// `domain` is UTF-8; the result is lower-case ASCII with international labels in punycode
// ("xn--"). Fails with "invalid international domain name" (the UTS #46 error as cause), also
// when the result would be empty.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tallyport::base
