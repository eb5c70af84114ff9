#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace tallyport::model {

// An immutable text whose copies share one buffer. The observations of one evidence text
// repeat its source, its digest and often its context, so they hold these as shared texts
// rather than each a copy. The empty text needs no buffer. Copies may be made and dropped on
// several threads at once.
class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text) {  // NOLINT: converts implicitly, like a string
    if (text.empty()) return;
    void* block = ::operator new(sizeof(Rep) + text.size());
    rep_ = new (block) Rep{{1}, text.size()};
    std::memcpy(rep_->bytes(), text.data(), text.size());
  }
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(const SharedText& other) noexcept : rep_(other.rep_) {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedText& operator=(SharedText other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~SharedText() {
    if (rep_ && (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) & kCount) == 1) {
      rep_->~Rep();
      ::operator delete(rep_);
    }
  }

  std::string_view view() const noexcept {
    return rep_ ? std::string_view(rep_->bytes(), rep_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return rep_ == nullptr; }
  // How many copies share the buffer, as this thread last saw it; 0 for the empty text.
  std::size_t copies() const noexcept {
    return rep_ ? rep_->refs.load(std::memory_order_relaxed) & kCount : 0;
  }
  int compare(std::string_view other) const noexcept { return view().compare(other); }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }

  // Whether the text holds nothing that JSON escapes (a quote, a backslash, a control below
  // 0x20). Found by a look at the bytes the first time any copy is asked, and remembered for
  // all: the observations of one text repeat its source's identifier, name and digest, which
  // a written review would otherwise look through again for each.
  bool json_plain() const noexcept {
    if (rep_ == nullptr) return true;
    const std::size_t known = rep_->refs.load(std::memory_order_relaxed);
    if ((known & kLooked) != 0) return (known & kPlain) != 0;
    return look_json_plain();
  }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view();
  }

 private:
  // The count of copies in the low bits of `refs`, and above them what json_plain found.
  static constexpr std::size_t kLooked = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
  static constexpr std::size_t kPlain = kLooked >> 1;
  static constexpr std::size_t kCount = kPlain - 1;
  struct Rep {
    std::atomic<std::size_t> refs;
    std::size_t size;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  bool look_json_plain() const noexcept;
  Rep* rep_ = nullptr;
};

// Gives each distinct text one shared buffer: a text equal to one given before is given that
// one's buffer. Every text given is held until the table goes. Not for use on several threads
// at once.
class SharedTextTable {
 public:
  SharedText share(std::string_view text) { return share(text, hash_of(text)); }
  // The same, with `hash` = hash_of(text) worked out already.
  SharedText share(std::string_view text, std::size_t hash);
  // The same, where `holder` holds the bytes of `text`: a text the table lacks is kept as
  // `holder` itself instead of a copy of its own.
  SharedText share(std::string_view text, std::size_t hash, const SharedText& holder);
  static std::size_t hash_of(std::string_view text) noexcept;

 private:
  struct Slot {
    std::size_t hash = 0;
    SharedText text;
  };
  void grow();

  // Open addressing, a power of two in size, never more than three quarters full: a read run
  // holds hundreds of thousands of texts, most of them met once, and a table kept half full
  // took a tenth of the run's memory beside them.
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// A SharedTextTable for several threads at once, in shards of their own lock each.
class ConcurrentSharedTextTable {
 public:
  SharedText share(std::string_view text);

 private:
  static constexpr unsigned kShardBits = 6;
  struct alignas(64) Shard {
    base::Mutex mutex;
    SharedTextTable table GUARDED_BY(mutex);
  };
  std::array<Shard, std::size_t{1} << kShardBits> shards_;
};

}  // namespace tallyport::model
