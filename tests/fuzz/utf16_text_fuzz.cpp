// Evidence in UTF-16 (and the other structured texts): decoding gives UTF-8 without U+0000,
// and the text encoded again as UTF-16 with its byte-order mark decodes to the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "evidence/text_decoding.h"
#include "fuzz_check.h"

namespace evidence = tallyport::evidence;

namespace {

// `text` (valid UTF-8) as UTF-16 in `order`, with its byte-order mark.
std::string utf16_with_mark(std::string_view text, evidence::Utf16Order order) {
  // Continuation bytes are read below without a bounds check, so `text` must have passed
  // is_valid_utf8, as the caller makes sure. A sequence cut short would be read past its end.
  std::string out;
  // Appends one 16-bit unit: 0x20AC becomes the bytes AC 20 in little-endian order and 20 AC in
  // big-endian order.
  auto unit = [&](std::uint32_t u) {
    const char high = static_cast<char>(u >> 8);
    const char low = static_cast<char>(u & 0xFF);
    if (order == evidence::Utf16Order::little_endian) {
      out.push_back(low);
      out.push_back(high);
    } else {
      out.push_back(high);
      out.push_back(low);
    }
  };
  // The mark goes through the same lambda, so it comes out as FF FE or FE FF and tells the decoder
  // the order of the units after it.
  unit(0xFEFF);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the sequence: 0xE2 lies between 0xE0 and 0xF0, so it
    // starts three bytes.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1   ? lead
                       : length == 2 ? lead & 0x1Fu
                       : length == 3 ? lead & 0x0Fu
                                     : lead & 0x07u;
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    for (std::size_t i = 1; i < length; ++i) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    }
    at += length;
    if (cp >= 0x10000) {
      // Code points above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper ten
      // bits give 0xD83D and whose lower ten give 0xDE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto order : {evidence::Utf16Order::little_endian, evidence::Utf16Order::big_endian}) {
    // Clearing the lowest bit of the size drops an odd last byte: 5 bytes are passed as 4 and must
    // give 2 units.
    const auto units = evidence::decode_utf16_units(bytes.substr(0, size & ~std::size_t{1}), order);
    TP_FUZZ_CHECK(units.size() == size / 2, "two bytes make one unit");
  }
  const auto text = evidence::decode_structured_text(bytes);
  if (!text) return 0;
  TP_FUZZ_CHECK(tallyport::base::is_valid_utf8(*text), "decoded text is UTF-8");
  TP_FUZZ_CHECK(text->find('\0') == std::string::npos, "decoded text holds no U+0000");
  // Both byte orders must lead back to the same text, whichever form the input itself had.
  for (auto order : {evidence::Utf16Order::little_endian, evidence::Utf16Order::big_endian}) {
    const auto again = evidence::decode_structured_text(utf16_with_mark(*text, order));
    TP_FUZZ_CHECK(again.has_value(), "the text as UTF-16 decodes");
    TP_FUZZ_CHECK(*again == *text, "the text as UTF-16 decodes to itself");
  }
  return 0;
}
