#include "evidence/internal/evidence_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/digest.h"
#include "base/limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "base/zip.h"
#include "evidence/capture.h"
#include "evidence/internal/decode_errors.h"

namespace tallyport::evidence {

using base::Error;
using base::Ok;
using base::Result;
using base::Status;
using model::InputFormat;

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string type_name_of(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return base::ascii_lower(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  return std::ranges::any_of(suffixes, [&](std::string_view s) { return text.ends_with(s); });
}

bool has_utf16_mark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

std::string_view strip_utf8_boms(std::string_view text) {
  while (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

// An archive member path is safe when it cannot leave the archive's own tree: not
// absolute, no drive or stream colon, no zero character, no ".." anywhere and no "." as
// its first component. Empty components and later "." components are harmless.
bool is_safe_member_path(std::string_view path) {
  if (path.starts_with('/') || path.find(':') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  bool first = true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == ".." || (first && part == ".")) return false;
    first = false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Status expand_zip(std::string_view name, std::string_view bytes, EvidenceBudget& budget,
                  unsigned archive_depth, const ExtractorOptions& tools) {
  if (archive_depth >= kMaxArchiveDepth) {
    return Error(fmt::format("Nested ZIP depth limit reached: {}", base::echoed_text(name)));
  }
  auto reader = base::ZipReader::open(bytes);
  if (!reader) return std::move(reader).error().context("Invalid ZIP evidence archive");
  if (reader->entries().size() > budget.entries_left) {
    return Error("ZIP contains too many entries", base::ErrorKind::too_large);
  }
  for (const base::ZipEntry& entry : reader->entries()) {
    if (budget.entries_left == 0)
      return Error("Evidence import exceeds the entry limit", base::ErrorKind::too_large);
    --budget.entries_left;
    TP_TRY_STATUS(reader->check_entry(entry));
    if (entry.is_directory()) continue;
    if (entry.is_symlink()) return Error("Archive symlink entries are not allowed");
    std::string member = entry.name;
    std::ranges::replace(member, '\\', '/');
    if (!is_safe_member_path(member)) {
      return Error(fmt::format("Unsafe ZIP member path: {}", base::echoed_text(member)));
    }
    const std::uint64_t limit = std::min(budget.raw_bytes_left, base::kMaxTextBytes);
    if (entry.uncompressed_size > limit) {
      return Error(fmt::format("ZIP member exceeds the remaining evidence budget: {}",
                               base::echoed_text(member)),
                   base::ErrorKind::too_large);
    }
    // The declared size is not trusted: inflation itself stops one byte past the limit.
    TP_TRY_ASSIGN(std::string data, reader->read(entry, limit + 1));
    if (data.size() > limit)
      return Error("Evidence exceeds the remaining input byte limit", base::ErrorKind::too_large);
    TP_TRY_STATUS(import_evidence_file(fmt::format("{}!{}", name, member), data, budget,
                                       archive_depth + 1, tools));
  }
  return Ok{};
}

// A file without text ends the whole import; one of a folder's many files is named with the
// way to import the others.
Error nothing_extracted(std::string_view name, FileFound found) {
  std::string refusal = fmt::format("No extractable evidence in {}", base::echoed_text(name));
  if (found == FileFound::in_folder) {
    refusal += "; remove the file from the folder, or name the folder's other files one by one.";
  }
  return Error(std::move(refusal));
}

// The text of a file that must be text. A refusal names the file, which may be any of a
// folder's files: "… must be UTF-8 or BOM-marked UTF-16 in logs/a.csv: …".
Result<std::string> decoded_text(std::string_view name, std::string_view bytes) {
  auto text = decode_structured_text(bytes);
  if (text) return text;
  const Error& failed = text.error();
  Error named(fmt::format("{} in {}", failed.message(), base::echoed_text(name)), failed.kind());
  for (const std::string& cause : failed.causes()) named.caused_by(cause);
  return named;
}

// `text` may be `raw_bytes` itself or lie within them: it is copied once, into the source.
Status add_source(std::string_view name, std::string_view raw_bytes, std::string_view text,
                  InputFormat format, EvidenceBudget& budget, FileFound found) {
  if (text.empty()) return nothing_extracted(name, found);
  if (name.size() > kSourceNameLimit) {
    return Error("Evidence source name exceeds the review limit", base::ErrorKind::too_large);
  }
  if (text.size() > budget.review_bytes_left) {
    return Error("Expanded evidence exceeds the remaining 20 MiB review budget",
                 base::ErrorKind::too_large);
  }
  budget.review_bytes_left -= text.size();
  --budget.sources_left;
  // The name carries the digest of the bytes as imported; the record's own digest is the
  // text's.
  const std::string raw_sha256 = base::sha256_hex(raw_bytes);
  std::string stored = fmt::format("{} [raw-sha256:{}]", name, raw_sha256);
  // Text evidence is most often its bytes as imported, whose digest is then the text's too.
  std::string text_sha256 = text == raw_bytes ? raw_sha256 : base::sha256_hex(text);
  model::SourceInput& source = budget.sources.emplace_back();
  source.id = base::new_uuid();
  source.name = std::move(stored);
  source.sha256 = std::move(text_sha256);
  source.format = format;
  source.content = model::SharedText(text);
  return Ok{};
}

}  // namespace

std::vector<char16_t> decode_utf16_units(std::string_view bytes, Utf16Order order) {
  std::vector<char16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(
        static_cast<char16_t>(order == Utf16Order::little_endian ? (a | b << 8) : (a << 8 | b)));
  }
  return units;
}

Result<std::string> decode_structured_text(std::string_view bytes) {
  std::string text;
  if (has_utf16_mark(bytes)) {
    if (bytes.size() % 2 != 0) return Error("Truncated UTF-16 evidence");
    Utf16Order order = bytes[0] == '\xFF' ? Utf16Order::little_endian : Utf16Order::big_endian;
    std::vector<char16_t> units = decode_utf16_units(bytes.substr(2), order);
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t unit = units[i];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        base::utf8_append(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        return internal::utf16_decode_error(i).context("Invalid UTF-16 evidence");
      } else {
        base::utf8_append(text, unit);
      }
    }
  } else {
    if (!base::is_valid_utf8(bytes)) {
      return internal::utf8_decode_error(bytes).context(
          "Structured evidence must be UTF-8 or BOM-marked UTF-16");
    }
    text = strip_utf8_boms(bytes);
  }
  if (text.find('\0') != std::string::npos) {
    return Error("Structured evidence contains NUL bytes");
  }
  return text;
}

Status import_evidence_file(std::string_view name, std::string_view bytes, EvidenceBudget& budget,
                            unsigned archive_depth, const ExtractorOptions& tools,
                            FileFound found) {
  if (bytes.size() > budget.raw_bytes_left) {
    return Error("Evidence exceeds the cumulative raw/expanded byte limit",
                 base::ErrorKind::too_large);
  }
  budget.raw_bytes_left -= bytes.size();

  const std::string type = type_name_of(name);
  if (type.ends_with(".zip")) return expand_zip(name, bytes, budget, archive_depth, tools);
  // Counted before any decoding, so no extraction work is spent on a source that cannot fit.
  if (budget.sources_left == 0)
    return Error("Evidence import exceeds 200 sources", base::ErrorKind::too_large);

  std::string text;
  // Plain text is imported as the bytes themselves, without a copy of its own on the way.
  std::optional<std::string_view> as_is;
  InputFormat format = InputFormat::text;
  if (type.ends_with(".pcap")) {
    if (!has_pcap_magic(bytes)) return Error("Not a classic PCAP capture");
    TP_TRY_ASSIGN(text, pcap_capture_text(bytes));
  } else if (has_pcap_magic(bytes)) {
    TP_TRY_ASSIGN(text, pcap_capture_text(bytes));
  } else if (type.ends_with(".pcapng")) {
    if (!has_pcapng_magic(bytes)) return Error("Not a PCAPNG capture");
    TP_TRY_ASSIGN(text, pcapng_capture_text(bytes));
  } else if (has_pcapng_magic(bytes)) {
    TP_TRY_ASSIGN(text, pcapng_capture_text(bytes));
  } else if (type.ends_with(".pdf")) {
    TP_TRY_ASSIGN(text, extract_pdf_text(bytes, tools));
  } else if (ends_with_any(type, {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp"})) {
    TP_TRY_ASSIGN(text, ocr_image(bytes, type, tools));
  } else if (type.ends_with(".csv")) {
    TP_TRY_ASSIGN(text, decoded_text(name, bytes));
    format = InputFormat::csv;
  } else if (ends_with_any(type, {".json", ".stix", ".stix2"})) {
    TP_TRY_ASSIGN(text, decoded_text(name, bytes));
    format = InputFormat::json;
  } else if (has_utf16_mark(bytes)) {
    TP_TRY_ASSIGN(text, decoded_text(name, bytes));
  } else if (base::is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) {
    as_is = strip_utf8_boms(bytes);
  } else {
    TP_TRY_ASSIGN(text, normalise_text(bytes));
  }
  return add_source(name, bytes, as_is ? *as_is : std::string_view(text), format, budget, found);
}

}  // namespace tallyport::evidence
