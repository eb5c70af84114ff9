// The ZIP reader: no entry read ever produces or reserves more than its budget, a smaller
// budget gives a prefix of the same bytes, and the entries read, written into a new
// archive and read again, are the same entries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "base/zip.h"
#include "fuzz_check.h"

namespace base = tallyport::base;

namespace {

constexpr std::uint64_t kBudget = 1 << 16;
constexpr std::uint64_t kSmallBudget = 100;
// A string holds up to 15 bytes in place; its first heap block is at least 30 bytes.
constexpr std::size_t kSmallestBlock = 30;

void check_budget(const base::Result<std::string>& data, std::uint64_t budget) {
  if (!data) return;
  TP_FUZZ_CHECK(data->size() <= budget, "an entry read stays within its budget");
  TP_FUZZ_CHECK(data->capacity() <= std::max<std::uint64_t>(budget, kSmallestBlock),
                "an entry read reserves no more than its budget");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  auto reader = base::ZipReader::open(archive);
  if (!reader) return 0;

  std::vector<base::ZipMember> members;
  std::set<std::string> names;
  bool writable = true;
  for (const base::ZipEntry& entry : reader->entries()) {
    TP_FUZZ_CHECK(base::is_valid_utf8(entry.name), "entry names are UTF-8");
    const bool readable = reader->check_entry(entry).has_value();
    auto whole = reader->read(entry, kBudget);
    check_budget(whole, kBudget);
    TP_FUZZ_CHECK(readable || !whole, "an entry that fails its check is not read");
    auto head = reader->read(entry, kSmallBudget);
    check_budget(head, kSmallBudget);
    if (whole) {
      TP_FUZZ_CHECK(head.has_value(), "what reads whole reads cut short");
      TP_FUZZ_CHECK(*head == whole->substr(0, kSmallBudget), "a smaller budget reads a prefix");
    }
    if (!whole || whole->size() >= kBudget) {
      writable = false;
      continue;
    }
    // The writer refuses what the classic format cannot name; the reader may decode longer.
    if (entry.name.empty() || entry.name.size() >= 0xFFFF || !names.insert(entry.name).second) {
      writable = false;
    }
    members.push_back({entry.name, std::move(*whole)});
  }
  if (!writable) return 0;

  auto written = base::write_zip(members);
  TP_FUZZ_CHECK(written.has_value(), "entries read can be written");
  auto again = base::ZipReader::open(*written);
  TP_FUZZ_CHECK(again.has_value(), "a written archive opens");
  TP_FUZZ_CHECK(again->entries().size() == members.size(), "every member is written");
  std::ranges::sort(members, [](const auto& a, const auto& b) { return a.name < b.name; });
  for (std::size_t i = 0; i < members.size(); ++i) {
    const base::ZipEntry& entry = again->entries()[i];
    TP_FUZZ_CHECK(entry.name == members[i].name, "names read back in byte order");
    auto back = again->read(entry, kBudget);
    TP_FUZZ_CHECK(back.has_value(), "a written member reads");
    TP_FUZZ_CHECK(*back == members[i].data, "a written member reads back equal");
  }
  return 0;
}
