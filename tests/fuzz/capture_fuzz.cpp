// The PCAP, PCAPNG and printable-string readers: their text stays within its budget and its
// packet limit, and is lines of printable ASCII, ready for the extraction passes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/limits.h"
#include "evidence/capture.h"
#include "fuzz_check.h"

namespace evidence = tallyport::evidence;

namespace {

// Checks one reader's result. A refusal is a valid answer and has no text to check.
void check_text(const tallyport::base::Result<std::string>& text) {
  if (!text) return;
  TP_FUZZ_CHECK(text->size() <= tallyport::base::kMaxTextBytes, "the text stays within budget");
  // The loop below looks at a line only when it meets its line feed, so without this check a last
  // unfinished line could carry a packet number that is not seen.
  TP_FUZZ_CHECK(text->empty() || text->back() == '\n', "the text is whole lines");
  std::uint64_t highest_packet = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const auto c = static_cast<unsigned char>((*text)[i]);
    if (c == '\n') {
      const std::string_view line = std::string_view(*text).substr(line_start, i - line_start);
      if (line.starts_with("packet ")) {
        std::uint64_t number = 0;
        // Starts after the 7 characters of "packet " and stops at the first character that is not
        // a digit: "packet 12 x" gives 1, then 12. With no digits the number stays 0.
        for (std::size_t j = 7; j < line.size() && line[j] >= '0' && line[j] <= '9'; ++j) {
          number = number * 10 + static_cast<unsigned>(line[j] - '0');
        }
        if (number > highest_packet) highest_packet = number;
      }
      line_start = i + 1;
      continue;
    }
    TP_FUZZ_CHECK(c >= 0x20 && c <= 0x7E, "the text is printable ASCII");
  }
  TP_FUZZ_CHECK(highest_packet <= evidence::kMaxCapturePackets, "the packet limit holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto pcap = evidence::pcap_capture_text(bytes);
  // On two truth values "<=" reads as "implies": it fails only when a capture was read although
  // its magic is absent. Input with the magic may still be refused.
  TP_FUZZ_CHECK(pcap.has_value() <= evidence::has_pcap_magic(bytes), "PCAP needs its magic");
  check_text(pcap);
  check_text(evidence::pcapng_capture_text(bytes));
  check_text(evidence::normalise_text(bytes));
  return 0;
}
