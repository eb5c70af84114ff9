/*
 * Builds small packet captures in memory, byte by byte, and checks the text that the classic PCAP
 * and PCAPNG readers make from them, then checks printable-string extraction on its own. The
 * builders stack: integers are written in a chosen byte order, headers and blocks are made from
 * them, and files are records or blocks joined together. Optional arguments replace a correct
 * length with a wrong one, which gives many of the malformed inputs. Expected texts contain
 * absolute file offsets, so a change in a builder's size moves the numbers in the tests.
 */
#include "evidence/capture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/limits.h"
#include "support/test_support.h"

namespace tallyport::evidence {
namespace {

using tallyport::testing::ErrorText;

void put16(std::string& out, std::uint32_t v, bool little) {
  char a = static_cast<char>(v & 0xFF), b = static_cast<char>((v >> 8) & 0xFF);
  out += little ? a : b;
  out += little ? b : a;
}

// The order applies to the halves as well as to the bytes in each half: 0xA1B2C3D4 becomes D4 C3
// B2 A1 or A1 B2 C3 D4.
void put32(std::string& out, std::uint32_t v, bool little) {
  if (little) {
    put16(out, v & 0xFFFF, true);
    put16(out, v >> 16, true);
  } else {
    put16(out, v >> 16, false);
    put16(out, v & 0xFFFF, false);
  }
}

// Appends value by value, so zero bytes are kept where a C string would end at the first one.
std::string hex(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

const std::string kPayload = "GET http://evil.example/x";

// Ethernet (no printable bytes in its addresses), then IPv4 10.0.0.1 -> 192.0.2.7, TCP.
std::string ipv4_header() {
  // 0x45 gives version 4 and five 4-byte words, a 20-byte header; the total length 0x002C is 44.
  // The last address bytes, 0x02 and 0x07, are unprintable, so the payload after them starts its
  // own string run.
  return hex({0x45, 0x00, 0x00, 0x2C, 0x00, 0x01, 0x00, 0x00, 0x40, 0x06,
              0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0xC0, 0x00, 0x02, 0x07});
}
std::string ethernet(std::string tags = "") {
  // Each 4-byte tag goes between the addresses and the 0x0800 type, so the IPv4 header starts at
  // byte 14 of the frame plus 4 for each tag.
  return hex({0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02}) + tags + hex({0x08, 0x00}) +
         ipv4_header() + kPayload;
}
// IPv6 ::1 -> 2001:db8::1, next header 58.
std::string ipv6_packet() {
  std::string p = hex({0x60, 0, 0, 0, 0, 0, 0x3A, 0x40});
  p += std::string(15, '\0') + hex({1});
  p += hex({0x20, 0x01, 0x0D, 0xB8}) + std::string(11, '\0') + hex({1});
  return p;
}

struct Record {
  std::string data;
  // Left empty, both lengths are the size of data; a value here is written as it is, so the record
  // header can contradict the bytes that follow.
  std::optional<std::uint32_t> captured = {};
  std::optional<std::uint32_t> wire = {};
};

std::string pcap(bool little, bool nano, std::uint32_t link, std::vector<Record> records,
                 std::uint32_t snap = 65535) {
  std::string out;
  // The file header comes to 24 bytes and each record header to 16, so the first packet's data
  // begins at byte 40.
  put32(out, nano ? 0xA1B23C4D : 0xA1B2C3D4, little);
  put16(out, 2, little);
  put16(out, 4, little);
  put32(out, 0, little);
  put32(out, 0, little);
  put32(out, snap, little);
  put32(out, link, little);
  for (const Record& r : records) {
    put32(out, 1700000000, little);
    put32(out, 5, little);
    auto size = static_cast<std::uint32_t>(r.data.size());
    put32(out, r.captured.value_or(size), little);
    put32(out, r.wire.value_or(size), little);
    out += r.data;
  }
  return out;
}

TEST(CaptureTest, ClassicByteOrdersAndNanosecondMagicReadAlike) {
  const std::string expected =
      "packet 1, byte 40:\n"
      "packet 1, IPv4 header byte 54: 10.0.0.1 -> 192.0.2.7 (protocol 6)\n"
      "packet 1, byte 74: GET http://evil.example/x\n";
  // All four files have the same layout: the IPv4 header is at 40 + 14 = 54 and the payload at 54
  // + 20 = 74.
  for (bool little : {true, false}) {
    for (bool nano : {false, true}) {
      std::string file = pcap(little, nano, 1, {{ethernet()}});
      EXPECT_TRUE(has_pcap_magic(file));
      auto text = pcap_capture_text(file);
      ASSERT_OK(text);
      EXPECT_EQ(*text, expected) << "little " << little << " nano " << nano;
    }
  }
}

TEST(CaptureTest, NetworkHeadersByLinkType) {
  auto one = [](std::uint32_t link, std::string packet) {
    auto text = pcap_capture_text(pcap(true, false, link, {{std::move(packet)}}));
    return text.has_value() ? *text : ErrorText(text);
  };
  // One VLAN tag: the IPv4 header is 18 bytes into the frame.
  EXPECT_EQ(one(1, ethernet(hex({0x81, 0x00, 0x00, 0x64}))),
            "packet 1, byte 40:\n"
            "packet 1, IPv4 header byte 58: 10.0.0.1 -> 192.0.2.7 (protocol 6)\n"
            "packet 1, byte 78: GET http://evil.example/x\n");
  EXPECT_NE(one(1, ethernet(hex({0x88, 0xA8, 0, 0x0B, 0x81, 0x00, 0, 0x0C})))
                .find("IPv4 header byte 62: "),
            std::string::npos);
  // A third tag is not looked through.
  EXPECT_EQ(
      one(1, ethernet(hex({0x81, 0, 0, 0x0B, 0x81, 0, 0, 0x0C, 0x81, 0, 0, 0x0D}))).find("IPv4"),
      std::string::npos);
  EXPECT_EQ(one(101, ipv6_packet()),
            "packet 1, byte 40:\n"
            "packet 1, IPv6 header byte 40: ::1 -> 2001:db8::1 (next header 58)\n");
  EXPECT_EQ(one(229, ipv6_packet()), one(101, ipv6_packet()));
  // Only the 20 header bytes are present although the total length says 44, and the addresses are
  // still reported.
  EXPECT_EQ(one(228, ipv4_header()),
            "packet 1, byte 40:\n"
            "packet 1, IPv4 header byte 40: 10.0.0.1 -> 192.0.2.7 (protocol 6)\n");
  // The same bytes under link type 147 get no header line: the link type decides whether a network
  // header is looked for.
  EXPECT_EQ(one(147, ipv4_header()), "packet 1, byte 40:\n");
  // Total length below the header length: no header line, but the strings remain.
  std::string short_total = ethernet();
  // Low byte of the total length, 3 bytes into the IPv4 header: 44 becomes 16, less than the
  // 20-byte header.
  short_total[14 + 3] = 0x10;
  EXPECT_EQ(one(1, short_total),
            "packet 1, byte 40:\n"
            "packet 1, byte 74: GET http://evil.example/x\n");
  EXPECT_EQ(one(1, ethernet().substr(0, 13)), "packet 1, byte 40:\n");
}

TEST(CaptureTest, ClassicRecordLimits) {
  struct Case {
    std::string file;
    std::string expected;
  };
  std::string header_only = pcap(true, false, 1, {});
  std::string exact = pcap(true, false, 1, {{"hello world"}});
  std::string one_more = exact;
  // Lowest byte of the captured length, 8 bytes into the record header. The wire length is raised
  // too, since captured above wire gives the same error and would hide which rule fired.
  one_more[24 + 8] = 12;  // captured 12 of the 11 bytes present
  one_more[24 + 12] = 12;
  std::vector<Case> cases = {
      {header_only + std::string(10, 'x'), "Truncated PCAP frame header"},
      {one_more, "Invalid/truncated PCAP frame"},
      {pcap(true, false, 1, {{"hello", 5, 4}}), "Invalid/truncated PCAP frame"},
      {pcap(true, false, 1, {{"hello world"}}, 10), "Invalid/truncated PCAP frame"},
      {pcap(true, false, 1, {{"x", 20971521, 20971521}}, 0), "Invalid/truncated PCAP frame"},
      {"short", "Not a classic PCAP capture"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(pcap_capture_text(c.file)), c.expected);

  auto empty = pcap_capture_text(header_only);
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, "");
  auto fits = pcap_capture_text(exact);
  ASSERT_OK(fits);
  EXPECT_EQ(*fits, "packet 1, byte 40:\npacket 1, byte 40: hello world\n");
}

TEST(CaptureTest, ClassicPacketCountLimit) {
  std::vector<Record> records(20000, Record{""});
  // Empty records still count as packets. The last one's data would start at the end of the file,
  // 24 + 20000 * 16 = 320024, which is why its offset equals full.size().
  std::string full = pcap(true, false, 1, records);
  auto text = pcap_capture_text(full);
  ASSERT_OK(text);
  EXPECT_TRUE(text->ends_with("packet 20000, byte " + std::to_string(full.size()) + ":\n"));
  // One stray byte is too little for a record header, yet the count error wins, so the count is
  // checked before the header is read.
  EXPECT_EQ(ErrorText(pcap_capture_text(full + "x")), "PCAP has too many frames");
  records.push_back(Record{""});
  EXPECT_EQ(ErrorText(pcap_capture_text(pcap(true, false, 1, records))),
            "PCAP has too many frames");
}

// PCAPNG blocks; `total` and `trailer` override the lengths for malformed cases.
std::string block(bool little, std::uint32_t type, std::string body,
                  std::optional<std::uint32_t> total = {},
                  std::optional<std::uint32_t> trailer = {}) {
  while (body.size() % 4 != 0) body += '\0';
  // Taken after padding; the 12 are the type and the two copies of the length.
  auto length = static_cast<std::uint32_t>(body.size() + 12);
  std::string out;
  put32(out, type, little);
  put32(out, total.value_or(length), little);
  out += body;
  // The trailer copies an overridden total, so a bad total is not also a mismatch unless trailer
  // is given.
  put32(out, trailer.value_or(total.value_or(length)), little);
  return out;
}
std::string shb(bool little) {
  std::string body;
  put32(body, 0x1A2B3C4D, little);
  put16(body, 1, little);
  put16(body, 0, little);
  // All ones mean the section length is not stated, so blocks can be joined on without going back
  // to fill it in.
  body += std::string(8, '\xFF');
  return block(little, 0x0A0D0D0A, body);
}
std::string idb(bool little, std::uint32_t link, std::uint32_t snap = 0) {
  std::string body;
  put16(body, link, little);
  put16(body, 0, little);
  put32(body, snap, little);
  return block(little, 1, body);
}
std::string epb(bool little, std::uint32_t interface, const std::string& data,
                std::optional<std::uint32_t> captured = {},
                std::optional<std::uint32_t> wire = {}) {
  // Packet data follows 8 bytes of block header and five 4-byte fields, so it starts 28 bytes into
  // the block. Padding is added by block() and is not in the captured length.
  std::string body;
  put32(body, interface, little);
  put32(body, 0, little);
  put32(body, 0, little);
  auto size = static_cast<std::uint32_t>(data.size());
  put32(body, captured.value_or(size), little);
  put32(body, wire.value_or(size), little);
  return block(little, 6, body + data);
}
std::string spb(bool little, std::uint32_t wire, const std::string& data) {
  std::string body;
  put32(body, wire, little);
  return block(little, 3, body + data);
}

TEST(CaptureTest, PcapngSectionsOfEitherByteOrder) {
  // The second section changes both byte order and link type. Its packet again names interface 0,
  // which there means link type 101, while packet numbers keep counting.
  std::string file = shb(true) + idb(true, 1) + epb(true, 0, ethernet()) +
                     block(true, 5, "statistics") + shb(false) + idb(false, 101) +
                     epb(false, 0, ipv6_packet());
  EXPECT_TRUE(has_pcapng_magic(file));
  auto text = pcapng_capture_text(file);
  ASSERT_OK(text);
  // Offsets: section header 28, interface 20, packet data 28 into its block; the first
  // packet block is 32 + 60 bytes, the statistics block 24.
  EXPECT_EQ(*text,
            "packet 1, byte 76:\n"
            "packet 1, IPv4 header byte 90: 10.0.0.1 -> 192.0.2.7 (protocol 6)\n"
            "packet 1, byte 110: GET http://evil.example/x\n"
            "packet 2, byte 240:\n"
            "packet 2, IPv6 header byte 240: ::1 -> 2001:db8::1 (next header 58)\n");
}

TEST(CaptureTest, PcapngSimplePacketTakesFirstInterfaceSnapLength) {
  // The smaller of wire length 1000 and snap length 6 is taken, so gh is left out. Data starts at
  // 28 + 20 + 12 = 60.
  auto text = pcapng_capture_text(shb(true) + idb(true, 147, 6) + spb(true, 1000, "abcdefgh"));
  ASSERT_OK(text);
  EXPECT_EQ(*text, "packet 1, byte 60:\npacket 1, byte 60: abcdef\n");
}

TEST(CaptureTest, PcapngErrors) {
  const bool le = true;
  std::string start = shb(le) + idb(le, 1);
  std::string bad_order = shb(le);
  bad_order[8] = 0;
  // The magic is correct, so the reader gets past the order check and meets a body of 8 bytes
  // instead of 16.
  std::string short_section = block(le, 0x0A0D0D0A, hex({0x4D, 0x3C, 0x2B, 0x1A, 0, 0, 0, 0}));
  struct Case {
    std::string file;
    std::string expected;
  };
  // A block total must be a multiple of 4, at least 12 and inside the file: 13, 8 and 100 each
  // break one of these. Interfaces do not carry into a new section, so a simple packet right after
  // one finds none. The captured length of an enhanced packet may not exceed the wire length (4
  // against 3), the snap length (4 against 3) or the data in its block (5 against 4).
  std::vector<Case> cases = {
      {bad_order, "Invalid PCAPNG byte order"},
      {shb(le) + "12345678", "Truncated PCAPNG block header"},
      {shb(le) + block(le, 9, "abcd", 13), "Invalid PCAPNG block size"},
      {shb(le) + block(le, 9, "abcd", 8), "Invalid PCAPNG block size"},
      {shb(le) + block(le, 9, "abcd", 100), "Invalid PCAPNG block size"},
      {shb(le) + block(le, 9, "abcd", {}, 20), "PCAPNG block length mismatch"},
      {short_section, "Truncated PCAPNG section header"},
      {shb(le) + block(le, 1, "abcd"), "Truncated PCAPNG interface description"},
      {shb(le) + block(le, 3, ""), "Truncated PCAPNG simple packet"},
      {shb(le) + spb(le, 4, "abcd"), "PCAPNG simple packet has no interface"},
      {start + shb(le) + spb(le, 4, "abcd"), "PCAPNG simple packet has no interface"},
      {start + spb(le, 5, "abcd"), "PCAPNG packet extends past its block"},
      {start + block(le, 6, std::string(16, '\0')), "Truncated PCAPNG enhanced packet"},
      {start + epb(le, 1, "abcd"), "Unknown PCAPNG packet interface"},
      {start + epb(le, 0, "abcd", 4, 3), "Invalid PCAPNG captured length"},
      {shb(le) + idb(le, 1, 3) + epb(le, 0, "abcd"), "Invalid PCAPNG captured length"},
      {start + epb(le, 0, "abcd", 5, 9), "PCAPNG packet extends past its block"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(pcapng_capture_text(c.file)), c.expected) << c.expected;
  }
}

TEST(CaptureTest, PcapngPacketAndInterfaceLimits) {
  std::string file = shb(true) + idb(true, 1);
  for (int i = 0; i < 20000; ++i) file += epb(true, 0, "");
  // Reaching 20000 packets does not end the reading; only a further packet is an error.
  file += idb(true, 1) + block(true, 5, "after");  // other blocks are still read
  auto text = pcapng_capture_text(file);
  ASSERT_OK(text);
  EXPECT_NE(text->find("packet 20000, byte "), std::string::npos);
  EXPECT_EQ(ErrorText(pcapng_capture_text(file + epb(true, 0, ""))), "PCAPNG has too many frames");

  std::string interfaces = shb(true);
  for (int i = 0; i < 20000; ++i) interfaces += idb(true, 1);
  EXPECT_OK(pcapng_capture_text(interfaces));
  EXPECT_EQ(ErrorText(pcapng_capture_text(interfaces + idb(true, 1))),
            "Too many PCAPNG interfaces");
  // A new section starts a new list.
  EXPECT_OK(pcapng_capture_text(interfaces + shb(true) + idb(true, 1)));
}

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(PrintableStringsTest, RunsAndPieces) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // A run needs at least five characters. UTF-16 runs are found separately and listed after the
  // byte runs. The split literal keeps \x01 from taking the letters a to e as hex digits.
  std::vector<Case> cases = {
      {"abcd", ""},
      {"\x01"
       "abcde\x02",
       "byte 1: abcde\n"},
      {std::string("abcd\0abcdef", 11), "byte 5: abcdef\n"},
      {utf16le("hello"), "utf16 byte 0: hello\n"},
      {utf16le("hell"), ""},
      {"\x01" + utf16le("hello") + "plain text", "byte 11: plain text\nutf16 byte 1: hello\n"},
  };
  for (const Case& c : cases) {
    auto text = normalise_text(c.bytes);
    ASSERT_OK(text);
    EXPECT_EQ(*text, c.expected);
  }

  // Runs are cut into pieces of 2048: 5000 = 2048 + 2048 + 904, each piece with its own offset.
  std::string long_run = "\x01\x01" + std::string(5000, 'a');
  auto text = normalise_text(long_run);
  ASSERT_OK(text);
  EXPECT_EQ(*text, "byte 2: " + std::string(2048, 'a') + "\nbyte 2050: " + std::string(2048, 'a') +
                       "\nbyte 4098: " + std::string(904, 'a') + "\n");

  auto wide = normalise_text(utf16le(std::string(2050, 'w')));
  ASSERT_OK(wide);
  EXPECT_EQ(*wide, "utf16 byte 0: " + std::string(2048, 'w') + "\n");  // the 2 left are too few
  // Five characters are left, just enough for a second piece; it is at byte 4096 because the 2048
  // before it take two bytes each.
  auto wider = normalise_text(utf16le(std::string(2053, 'w')));
  ASSERT_OK(wider);
  EXPECT_EQ(*wider, "utf16 byte 0: " + std::string(2048, 'w') + "\nutf16 byte 4096: wwwww\n");
}

TEST(PrintableStringsTest, LabelAndBaseOffset) {
  std::string out = "kept\n";
  ASSERT_OK(normalise_text_into("xx hello", "packet 3, ", 100, out));
  EXPECT_EQ(out, "kept\npacket 3, byte 100: xx hello\n");
}

TEST(PrintableStringsTest, TextNeverOutgrowsItsCap) {
  std::string out(base::kMaxTextBytes - 20, 'q');
  // The line would take 8 + 16 + 1 = 25 bytes where 20 are left; the shorter one below takes 8 +
  // 10 + 1 = 19, leaving one byte.
  EXPECT_EQ(ErrorText(normalise_text_into("abcdefghijklmnop", "", 0, out)),
            "Normalized evidence exceeds the 20 MiB review budget");
  EXPECT_EQ(out.size(), base::kMaxTextBytes - 20);           // the line was not appended in part
  ASSERT_OK(normalise_text_into("abcdefghij", "", 0, out));  // "byte 0: abcdefghij\n" fits
  EXPECT_EQ(out.size(), base::kMaxTextBytes - 1);
}

}  // namespace
}  // namespace tallyport::evidence
