#pragma once

// The decoding of evidence bytes that must be text (structured files, UTF-16 files). Pure:
// bytes in, text out; the evidence import applies it to each file it reads.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tallyport::evidence {

enum class Utf16Order { little_endian, big_endian };

// Text of a structured file or of a file with a UTF-16 byte-order mark: BOM-marked UTF-16
// or UTF-8 (leading U+FEFF removed), without U+0000.
base::Result<std::string> decode_structured_text(std::string_view bytes);

// The 16-bit code units of an even number of bytes, two bytes each in `order`.
std::vector<char16_t> decode_utf16_units(std::string_view bytes, Utf16Order order);

}  // namespace tallyport::evidence
