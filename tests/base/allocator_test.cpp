#include "base/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tallyport::base {
namespace {

bool huge_pages_offered() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(in, modes) && modes.find("[never]") == std::string::npos;
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

// A 2 MiB page wholly inside the block.
const void* inner_page(const void* block) {
  constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
  return reinterpret_cast<const void*>((reinterpret_cast<std::uintptr_t>(block) + 2 * kPage) &
                                       ~(kPage - 1));
}

// Large blocks, from C or from C++, are usable from end to end and come advised to be backed by
// huge pages where the kernel offers them.
TEST(AllocatorTest, LargeBlocksAreAdvisedHugePages) {
  constexpr std::size_t kLarge = std::size_t{16} << 20;
  std::unique_ptr<char, decltype(&std::free)> block(static_cast<char*>(large_aware_malloc(kLarge)),
                                                    &std::free);
  ASSERT_NE(block, nullptr);
  std::memset(block.get(), 'x', kLarge);
  EXPECT_EQ(block.get()[kLarge - 1], 'x');
  if (!huge_pages_offered()) GTEST_SKIP() << "this kernel offers no transparent huge pages";
  EXPECT_NE(mapping_flags(inner_page(block.get())).find(" hg"), std::string::npos);
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALLYPORT_TEST_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(TALLYPORT_TEST_SANITIZED)
  auto text = std::make_unique<std::string>(kLarge, 'y');
  EXPECT_NE(mapping_flags(inner_page(text->data())).find(" hg"), std::string::npos);
#endif
}

}  // namespace
}  // namespace tallyport::base
