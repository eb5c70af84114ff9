#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/limits.h"
#include "base/result.h"

namespace tallyport::evidence {

// Turns packet captures and other binary evidence into text the extraction passes can read:
// one line per finding, each saying where in the file it was found. Every text stays
// within base::kMaxTextBytes bytes; a line that would not fit fails the whole text.

inline constexpr std::size_t kMaxCapturePackets = 20000;
inline constexpr std::size_t kMaxCaptureInterfaces = 20000;
inline constexpr std::size_t kMaxStringPiece = 2048;
inline constexpr std::size_t kMinStringRun = 5;

// At least 24 bytes that begin with a classic PCAP magic number (either byte order,
// microsecond or nanosecond form).
bool has_pcap_magic(std::string_view bytes);
// At least 4 bytes that begin 0A 0D 0D 0A (a PCAPNG section header).
bool has_pcapng_magic(std::string_view bytes);

// The text of a classic PCAP capture: for each packet a header line, the IPv4 or IPv6
// header summary where the link type allows, and the packet's printable strings.
base::Result<std::string> pcap_capture_text(std::string_view bytes);

// The same for a PCAPNG capture, whose sections may each have their own byte order.
base::Result<std::string> pcapng_capture_text(std::string_view bytes);

// Appends the lines of one packet: `number` counts from 1 over the file, `offset` is the
// file offset of the packet's first byte, `link_type` selects the link layer.
base::Status normalise_evidence_text(std::string_view packet, std::uint64_t number,
                                     std::uint64_t offset, std::uint32_t link_type,
                                     std::string& out);

// The printable strings of any bytes, without label and with offsets from 0.
base::Result<std::string> normalise_text(std::string_view bytes);

// Appends one line per printable string: ASCII runs of at least five bytes, then runs of at
// least five little-endian UTF-16 printable characters, each in pieces of at most 2,048,
// with `label` in front and `base_offset` added to every position.
base::Status normalise_text_into(std::string_view bytes, std::string_view label,
                                 std::uint64_t base_offset, std::string& out);

}  // namespace tallyport::evidence
