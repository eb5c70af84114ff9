/*
 * Turns a raw query string into decoded key/value pairs and converts integer texts, reporting
 * failures as QueryReadError values. read_query in the header drives it: decode_query supplies the
 * pairs, each key is matched to a record member, and integer members go through the signed or
 * unsigned parser. Both parsers deal with the sign themselves and leave digits and range to
 * accumulate. Nothing here keeps state between calls.
 */
#include "server/api/query.h"

#include "base/json/error.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::server::api {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 repair waits until all bytes are gathered, since one character may span several escapes:
// "%C3%A9" is two bytes but one letter. A cut-off escape such as "%4" at the end stays as written.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return base::utf8_lossy(bytes);
}

QueryReadError empty_number() { return {"cannot parse integer from empty string"}; }
QueryReadError invalid_digit() { return {"invalid digit found in string"}; }
QueryReadError too_large() { return {"number too large to fit in target type"}; }
QueryReadError too_small() { return {"number too small to fit in target type"}; }

// Accumulates decimal digits left to right, failing at the first digit that overflows or
// the first byte that is no digit, whichever comes first.
template <typename U>
base::Result<U, QueryReadError> accumulate(std::string_view digits, U limit,
                                           QueryReadError overflow) {
  // Reached with a lone sign: the callers refuse empty text before stripping it.
  if (digits.empty()) return invalid_digit();
  U value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return invalid_digit();
    const auto d = static_cast<U>(c - '0');
    // Tests before multiplying, so value * 10 + d cannot wrap. With limit 18446744073709551615 and
    // value 1844674407370955161, digit 5 passes and digit 6 overflows. The limit must be at least
    // 9, or limit - d would wrap.
    if (value > (limit - d) / 10) return overflow;
    value = static_cast<U>(value * 10 + d);
  }
  return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = raw.find('&', start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view piece = raw.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its text;
        // "a=b=c" gives "a" and "b=c".
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

QueryResult<std::int64_t> parse_query_signed(std::string_view text) {
  if (text.empty()) return empty_number();
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  // The magnitude of the most negative value is one more than the largest positive one.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  auto magnitude = accumulate<std::uint64_t>(text, negative ? kMax + 1 : kMax,
                                             negative ? too_small() : too_large());
  if (!magnitude) return std::move(magnitude).error();
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  // 9223372036854775808 has no positive int64_t form to negate, so it is returned directly.
  if (*magnitude == kMax + 1) return INT64_MIN;
  return -static_cast<std::int64_t>(*magnitude);
}

QueryResult<std::uint64_t> parse_query_unsigned(std::string_view text) {
  if (text.empty()) return empty_number();
  // Only "+" is stripped; in "-5" the minus reaches accumulate and fails as an invalid digit.
  if (text.front() == '+') text.remove_prefix(1);
  return accumulate<std::uint64_t>(text, UINT64_MAX, too_large());
}

QueryReadError unknown_query_key(std::string_view key, const std::vector<std::string_view>& keys) {
  return {"unknown field `" + base::echoed_text(key) + "`, expected " +
          base::json::expected_list(keys)};
}

}  // namespace tallyport::server::api
