/*
 * Turns packet captures and arbitrary bytes into lines of text that each carry a byte offset into
 * the input. Two readers walk PCAP and PCAPNG data record by record, check lengths before slicing,
 * and hand each packet to normalise_evidence_text. That writes a heading, an address line if an IP
 * header is found, and then the printable strings, using the same extraction that normalise_text
 * applies to plain bytes. Output grows only through append_line, which enforces one size cap. The
 * first failure ends the conversion, and the functions that return text then give back only the
 * error.
 */
#include "evidence/capture.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "base/ip.h"
#include "base/limits.h"

namespace tallyport::evidence {

using base::Error;
using base::Ok;
using base::Result;
using base::Status;

namespace {

// Classic PCAP global header (24 bytes): magic (4), version (2 + 2), time zone (4),
// accuracy (4), snap length (4) at 16, link type (4) at 20. Each record: seconds (4),
// fraction (4), captured length (4) at 8, length on the wire (4) at 12, then the data.
constexpr std::size_t kPcapHeaderSize = 24;
constexpr std::size_t kPcapSnapLength = 16;
constexpr std::size_t kPcapLinkType = 20;
constexpr std::size_t kPcapRecordHeaderSize = 16;
constexpr std::size_t kPcapRecordCaptured = 8;
constexpr std::size_t kPcapRecordWire = 12;

// PCAPNG blocks: type (4), total length (4), body, total length again (4).
constexpr std::size_t kBlockMinimum = 12;
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kSimplePacket = 3;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kByteOrderMagicSwapped = 0x4D3C2B1A;
// Each minimum is the 12 framing bytes plus the block's fixed fields: 16 for a section header, 8
// for an interface, 4 for a simple packet and 20 for an enhanced one. Passing it makes the
// fixed-offset reads in pcapng_capture_text stay inside the block.
constexpr std::size_t kSectionHeaderMinimum = 28;
constexpr std::size_t kInterfaceMinimum = 20;
constexpr std::size_t kSimplePacketMinimum = 16;
constexpr std::size_t kEnhancedPacketMinimum = 32;

// Link types whose network header can be found.
constexpr std::uint32_t kLinkEthernet = 1;
constexpr std::uint32_t kLinkRaw = 101;
constexpr std::uint32_t kLinkIpv4 = 228;
constexpr std::uint32_t kLinkIpv6 = 229;

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;

// Goes through unsigned char because plain char may be signed, and 0xD4 would then come out
// negative. There is no bounds check here or in get16 and get32, so callers test the size first.
unsigned byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::uint16_t get16(std::string_view bytes, std::size_t at, bool little) {
  unsigned a = byte_at(bytes, at), b = byte_at(bytes, at + 1);
  return static_cast<std::uint16_t>(little ? (a | b << 8) : (a << 8 | b));
}

// `lo` and `hi` name the halves by position, not by weight: in big-endian data the first half is
// the one shifted up. The bytes 01 02 03 04 give 0x04030201 when little and 0x01020304 otherwise.
std::uint32_t get32(std::string_view bytes, std::size_t at, bool little) {
  std::uint32_t lo = get16(bytes, at, little), hi = get16(bytes, at + 2, little);
  return little ? (lo | hi << 16) : (lo << 16 | hi);
}

bool is_printable(unsigned byte) { return byte >= 0x20 && byte <= 0x7E; }

// Appends a whole line, or fails when it would take the text past its cap.
Status append_line(std::string& out, std::string_view line) {
  // Compares with the room left instead of adding sizes. The subtraction cannot wrap as long as
  // `out` starts within the cap, since a line that does not fit is refused before anything is
  // appended.
  if (line.size() > base::kMaxTextBytes - out.size()) {
    return Error("Normalized evidence exceeds the 20 MiB review budget",
                 base::ErrorKind::too_large);
  }
  out += line;
  return Ok{};
}

enum class Network { none, ipv4, ipv6 };

std::pair<Network, std::size_t> from_ether_type(std::uint16_t type, std::size_t at) {
  if (type == kEtherIpv4) return {Network::ipv4, at};
  if (type == kEtherIpv6) return {Network::ipv6, at};
  return {Network::none, 0};
}

bool is_vlan_tag(std::uint16_t type) { return type == kEtherVlan || type == kEtherQinQ; }

// Returns the protocol and where its header starts within the packet, or `none`. In an Ethernet
// frame the type field follows 12 address bytes, and each VLAN tag moves it on by 4, so the header
// starts at 14, 18 or 22. Ethernet and the fixed IP link types are taken at their word here;
// append_network_line checks the header itself.
std::pair<Network, std::size_t> find_network_header(std::string_view packet,
                                                    std::uint32_t link_type) {
  const std::size_t n = packet.size();
  switch (link_type) {
    case kLinkEthernet: {
      if (n <= 13) return {Network::none, 0};
      std::uint16_t type = get16(packet, 12, false);
      if (!is_vlan_tag(type)) return from_ether_type(type, 14);
      if (n < 18) return {Network::none, 0};
      type = get16(packet, 16, false);
      if (!is_vlan_tag(type)) return from_ether_type(type, 18);
      if (n < 22) return {Network::none, 0};
      // A third tag is not looked through.
      return from_ether_type(get16(packet, 20, false), 22);
    }
    case kLinkRaw: {
      if (n == 0) return {Network::none, 0};
      // Raw IP has no type field, so the version in the top four bits decides: a first byte of
      // 0x45 gives 4.
      unsigned version = byte_at(packet, 0) >> 4;
      if (version == 4 && n >= 20) return {Network::ipv4, 0};
      if (version == 6 && n >= 40) return {Network::ipv6, 0};
      return {Network::none, 0};
    }
    case kLinkIpv4:
      return {Network::ipv4, 0};
    case kLinkIpv6:
      return {Network::ipv6, 0};
    default:
      return {Network::none, 0};
  }
}

std::string ipv4_text(std::string_view bytes, std::size_t at) {
  return fmt::format("{}.{}.{}.{}", byte_at(bytes, at), byte_at(bytes, at + 1),
                     byte_at(bytes, at + 2), byte_at(bytes, at + 3));
}

std::string ipv6_text(std::string_view bytes, std::size_t at) {
  std::array<std::uint8_t, 16> raw;
  for (std::size_t i = 0; i < 16; ++i) raw[i] = static_cast<std::uint8_t>(byte_at(bytes, at + i));
  return base::format_ipv6(base::Ipv6Address::from_bytes(raw));
}

// A missing, short or inconsistent header yields Ok with no line, so the packet's strings are
// still extracted. Only a full output buffer is an error.
Status append_network_line(std::string_view packet, std::string_view label, std::uint64_t offset,
                           std::uint32_t link_type, std::string& out) {
  auto [network, e] = find_network_header(packet, link_type);
  if (network == Network::ipv4) {
    // The test against `e` comes first because the subtraction after it is unsigned and would wrap
    // if the packet ended before the header.
    if (packet.size() < e || packet.size() - e < 20 || byte_at(packet, e) >> 4 != 4) return Ok{};
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, the smallest valid
    // header, and 0x46 gives 24 with options.
    std::size_t header_length = (byte_at(packet, e) & 0x0F) * 4u;
    if (header_length < 20 || header_length > packet.size() - e) return Ok{};
    // The datagram's total length includes its header, so a smaller value, zero included, gives no
    // line.
    if (get16(packet, e + 2, false) < header_length) return Ok{};
    return append_line(out, fmt::format("{}IPv4 header byte {}: {} -> {} (protocol {})\n", label,
                                        offset + e, ipv4_text(packet, e + 12),
                                        ipv4_text(packet, e + 16), byte_at(packet, e + 9)));
  }
  if (network == Network::ipv6) {
    if (packet.size() < e || packet.size() - e < 40 || byte_at(packet, e) >> 4 != 6) return Ok{};
    // Prints the next header value of the fixed 40-byte header as it stands; extension headers are
    // not followed.
    return append_line(out, fmt::format("{}IPv6 header byte {}: {} -> {} (next header {})\n", label,
                                        offset + e, ipv6_text(packet, e + 8),
                                        ipv6_text(packet, e + 24), byte_at(packet, e + 6)));
  }
  return Ok{};
}

}  // namespace

bool has_pcap_magic(std::string_view bytes) {
  // Asking for the whole global header, not just the magic, lets pcap_capture_text read the snap
  // length and link type without another size check.
  if (bytes.size() < kPcapHeaderSize) return false;
  std::string_view magic = bytes.substr(0, 4);
  return magic == "\xD4\xC3\xB2\xA1" || magic == "\xA1\xB2\xC3\xD4" ||
         magic == "\x4D\x3C\xB2\xA1" || magic == "\xA1\xB2\x3C\x4D";
}

// Looks at four bytes only, so true does not promise a complete block; pcapng_capture_text checks
// that itself.
bool has_pcapng_magic(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) == "\x0A\x0D\x0D\x0A";
}

Result<std::string> pcap_capture_text(std::string_view bytes) {
  if (!has_pcap_magic(bytes)) return Error("Not a classic PCAP capture");
  // D4 C3 B2 A1 (microseconds) and 4D 3C B2 A1 (nanoseconds) are written little-endian.
  const bool little = byte_at(bytes, 0) == 0xD4 || byte_at(bytes, 0) == 0x4D;
  const std::uint32_t snap_length = get32(bytes, kPcapSnapLength, little);
  // Only the low 16 bits hold the link type; flags in the upper bits would otherwise keep a known
  // type from matching.
  const std::uint32_t link_type = get32(bytes, kPcapLinkType, little) & 0xFFFF;

  std::string out;
  std::size_t offset = kPcapHeaderSize;
  std::uint64_t packets = 0;
  while (offset < bytes.size()) {
    // Tested only while bytes remain, so a capture with exactly the maximum number of packets is
    // accepted and one more fails.
    if (packets == kMaxCapturePackets)
      return Error("PCAP has too many frames", base::ErrorKind::too_large);
    const std::size_t left = bytes.size() - offset;
    if (left < kPcapRecordHeaderSize) return Error("Truncated PCAP frame header");
    const std::uint32_t captured = get32(bytes, offset + kPcapRecordCaptured, little);
    const std::uint32_t wire = get32(bytes, offset + kPcapRecordWire, little);
    // A snap length of 0 means no limit. The record header was found to fit just above, so `left`
    // minus its size cannot wrap, and a record that passes lies wholly inside the input.
    if (captured > wire || (snap_length != 0 && captured > snap_length) ||
        captured > base::kMaxTextBytes || captured > left - kPcapRecordHeaderSize) {
      return Error("Invalid/truncated PCAP frame");
    }
    ++packets;
    const std::size_t data = offset + kPcapRecordHeaderSize;
    TP_TRY_STATUS(
        normalise_evidence_text(bytes.substr(data, captured), packets, data, link_type, out));
    // Records are not padded, so the next starts right after the data: a record at 24 with 60
    // captured bytes has its data at 40 and its successor at 100.
    offset = data + captured;
  }
  return out;
}

// Walks the blocks while carrying two pieces of state between them: the byte order and the
// interfaces of the current section. Packet blocks depend on both, so a section header resets them
// before later blocks are read. Packet numbers run on across sections.
Result<std::string> pcapng_capture_text(std::string_view bytes) {
  struct Interface {
    std::uint16_t link_type;
    std::uint32_t snap_length;
  };
  std::vector<Interface> interfaces;
  bool little = true;
  std::string out;
  std::size_t offset = 0;
  std::uint64_t packets = 0;
  while (offset < bytes.size()) {
    const std::size_t left = bytes.size() - offset;
    if (left < kBlockMinimum) return Error("Truncated PCAPNG block header");
    std::uint32_t type;
    // Compared as raw bytes because the order of a new section is not known yet and may differ
    // from the last one. It must be settled before the total length below is read.
    if (bytes.substr(offset, 4) == "\x0A\x0D\x0D\x0A") {
      // A section header reads the same in either order and sets the order that follows.
      const std::uint32_t magic = get32(bytes, offset + 8, true);
      if (magic == kByteOrderMagic) {
        little = true;
      } else if (magic == kByteOrderMagicSwapped) {
        little = false;
      } else {
        return Error("Invalid PCAPNG byte order");
      }
      // Interface numbers start again in each section, so an index must not reach an interface
      // from the one before.
      interfaces.clear();
      type = kSectionHeader;
    } else {
      type = get32(bytes, offset, little);
    }
    const std::uint32_t total = get32(bytes, offset + 4, little);
    // A total of at least 12 keeps the trailing length inside the block and makes the loop
    // advance. The bound by `left` keeps the block inside the input.
    if (total < kBlockMinimum || total > left || total % 4 != 0) {
      return Error("Invalid PCAPNG block size");
    }
    // The length is repeated in the last four bytes: a block of 32 has it at 4 and at 28. A
    // mismatch ends the import, since the position of the next block rests on this value.
    if (get32(bytes, offset + total - 4, little) != total) {
      return Error("PCAPNG block length mismatch");
    }

    std::size_t data_offset = 0;
    std::uint32_t captured = 0;
    std::uint32_t link_type = 0;
    bool is_packet = false;
    switch (type) {
      case kSectionHeader:
        if (total < kSectionHeaderMinimum) return Error("Truncated PCAPNG section header");
        break;
      case kInterfaceDescription:
        if (total < kInterfaceMinimum) return Error("Truncated PCAPNG interface description");
        if (interfaces.size() >= kMaxCaptureInterfaces)
          return Error("Too many PCAPNG interfaces", base::ErrorKind::too_large);
        interfaces.push_back({get16(bytes, offset + 8, little), get32(bytes, offset + 12, little)});
        break;
      case kSimplePacket: {
        if (total < kSimplePacketMinimum) return Error("Truncated PCAPNG simple packet");
        if (interfaces.empty()) return Error("PCAPNG simple packet has no interface");
        // A simple packet block carries no interface number; it belongs to the section's first
        // interface.
        const Interface& first = interfaces.front();
        // This field is the length on the wire, and the stored part is cut to the snap length:
        // 1500 with a snap length of 96 leaves 96 bytes.
        captured = get32(bytes, offset + 8, little);
        if (first.snap_length != 0 && captured > first.snap_length) captured = first.snap_length;
        link_type = first.link_type;
        data_offset = 12;
        is_packet = true;
        break;
      }
      case kEnhancedPacket: {
        if (total < kEnhancedPacketMinimum) return Error("Truncated PCAPNG enhanced packet");
        const std::uint32_t index = get32(bytes, offset + 8, little);
        if (index >= interfaces.size()) return Error("Unknown PCAPNG packet interface");
        const Interface& interface = interfaces[index];
        // Unlike a simple packet, this block states both lengths, so a captured length above the
        // snap length is an error and is not cut down.
        captured = get32(bytes, offset + 20, little);
        const std::uint32_t wire = get32(bytes, offset + 24, little);
        if (captured > wire || (interface.snap_length != 0 && captured > interface.snap_length)) {
          return Error("Invalid PCAPNG captured length");
        }
        link_type = interface.link_type;
        data_offset = 28;
        is_packet = true;
        break;
      }
      default:
        break;  // timestamps, options and other blocks carry nothing read here
    }
    if (is_packet) {
      if (packets == kMaxCapturePackets)
        return Error("PCAPNG has too many frames", base::ErrorKind::too_large);
      // The room between the fixed fields and the trailing length. The minimums above keep it from
      // wrapping: 16 - 4 - 12 and 32 - 4 - 28 are both 0. Padding may leave it larger than the
      // data.
      if (captured > total - 4 - data_offset) return Error("PCAPNG packet extends past its block");
      ++packets;
      const std::size_t data = offset + data_offset;
      TP_TRY_STATUS(
          normalise_evidence_text(bytes.substr(data, captured), packets, data, link_type, out));
    }
    // Steps by the block's total, not the packet's length, which also skips padding and options.
    offset += total;
  }
  return out;
}

// Writes one packet as a heading, an optional address line and its strings, all starting with the
// same "packet N, " label. The heading appears even for an empty packet. `offset` is where the
// packet's data starts in the capture, so the printed positions refer to the whole input. On
// failure, lines already added stay in `out`.
Status normalise_evidence_text(std::string_view packet, std::uint64_t number, std::uint64_t offset,
                               std::uint32_t link_type, std::string& out) {
  const std::string label = fmt::format("packet {}, ", number);
  TP_TRY_STATUS(append_line(out, fmt::format("{}byte {}:\n", label, offset)));
  TP_TRY_STATUS(append_network_line(packet, label, offset, link_type, out));
  return normalise_text_into(packet, label, offset, out);
}

Result<std::string> normalise_text(std::string_view bytes) {
  std::string out;
  TP_TRY_STATUS(normalise_text_into(bytes, "", 0, out));
  return out;
}

// Makes two passes, first for printable ASCII and then for UTF-16, so all ASCII lines come before
// the UTF-16 lines and offsets are not in order across the two. `base_offset` is added to each
// printed position. Bytes outside a long enough run leave no trace.
Status normalise_text_into(std::string_view bytes, std::string_view label,
                           std::uint64_t base_offset, std::string& out) {
  const std::size_t n = bytes.size();
  std::string line;
  for (std::size_t i = 0; i < n;) {
    if (!is_printable(byte_at(bytes, i))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && is_printable(byte_at(bytes, end))) ++end;
    // The minimum applies to the whole run, so the last piece of a split run may be shorter. With
    // a piece size of 100, a run of 250 would give 100, 100 and 50, each on a line with its own
    // offset.
    if (end - i >= kMinStringRun) {
      for (std::size_t piece = i; piece < end; piece += kMaxStringPiece) {
        std::size_t length = std::min(kMaxStringPiece, end - piece);
        line = fmt::format("{}byte {}: ", label, base_offset + piece);
        line.append(bytes.substr(piece, length));
        line += '\n';
        TP_TRY_STATUS(append_line(out, line));
      }
    }
    i = end;
  }

  // Little-endian UTF-16 of printable ASCII: a printable byte followed by a zero byte.
  constexpr std::size_t kMinUtf16Bytes = 2 * kMinStringRun;
  if (n < kMinUtf16Bytes) return Ok{};
  std::string run;
  for (std::size_t p = 0; n - p >= kMinUtf16Bytes;) {
    std::size_t j = p;
    run.clear();
    // The test for two remaining bytes comes before the reads at `j` and `j + 1`. Reaching the
    // piece limit also ends the run, and the next round goes on from there.
    while (run.size() < kMaxStringPiece && n - j >= 2 && is_printable(byte_at(bytes, j)) &&
           bytes[j + 1] == '\0') {
      run += bytes[j];
      j += 2;
    }
    if (run.size() >= kMinStringRun) {
      line = fmt::format("{}utf16 byte {}: ", label, base_offset + p);
      line += run;
      line += '\n';
      TP_TRY_STATUS(append_line(out, line));
    }
    // Moving one byte after an empty run finds strings at odd offsets too. After a run, even one
    // too short to print, jumping to `j` loses nothing: a start in between would be a zero byte or
    // a shorter tail of the same run.
    p = run.empty() ? p + 1 : j;
  }
  return Ok{};
}

}  // namespace tallyport::evidence
