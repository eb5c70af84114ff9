/*
 * Reads JSON through one cursor, pos_, into strings, numbers, enums or Value trees, or steps over
 * values without building them. A failure comes back as a JsonReadError whose line and column are
 * worked out at that moment. Text may still be arriving, so limit_ marks how far it can be read
 * and more() moves it on; text behind the cursor can be given back once its line feeds are
 * counted. Long lists can be cut into batches for helper threads, and when one fails the cursor is
 * put back to the first that did.
 */
#include "base/json/reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include "base/executor.h"
#include "base/json/internal/string_scan.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::base::json {
namespace {

constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string found_number(double d) {
  return fmt::format("floating point `{}`", describe_double(d));
}

}  // namespace

std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_length_expected(std::string_view name, std::size_t members) {
  return fmt::format("struct {} with {} element{}", name, members, members == 1 ? "" : "s");
}

JsonReadError JsonReader::position_error(std::string message, std::size_t p,
                                         FailureClass failure) const {
  JsonReadError e;
  e.message = std::move(message);
  e.has_position = true;
  e.failure_class = failure;
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* data = input_.data();
  std::size_t i = 0;
  // Text before counted_ may have been given back, so counting goes on from the totals that
  // release_read_before kept.
  if (p >= counted_) {
    line += lines_before_;
    line_start = line_start_before_;
    i = counted_;
  }
  while (i < p) {
    const void* nl = std::memchr(data + i, '\n', p - i);
    if (nl == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
    ++line;
    line_start = i;
  }
  e.line = line;
  e.column = p - line_start;
  return e;
}

namespace {

// The line feeds in [p, p + n), counted in blocks that the compiler turns into vector code
// (a large document's text is counted as it is given back).
std::size_t count_line_feeds(const char* p, std::size_t n) {
  constexpr std::size_t kBlock = 240;  // a multiple of 16 whose count fits in a byte
  std::size_t total = 0;
  for (; n >= kBlock; p += kBlock, n -= kBlock) {
    unsigned char in_block = 0;
    for (std::size_t j = 0; j < kBlock; ++j) {
      in_block = static_cast<unsigned char>(in_block + (p[j] == '\n' ? 1 : 0));
    }
    total += in_block;
  }
  for (std::size_t j = 0; j < n; ++j) total += p[j] == '\n' ? 1 : 0;
  return total;
}

}  // namespace

// The line feeds are counted and the last one located before the text is given back, since
// position_error cannot look at it afterwards. `offset` must not be below counted_, or the
// unsigned `n` wraps round.
void JsonReader::release_read_before(std::size_t offset) {
  const char* const begin = input_.data() + counted_;
  const std::size_t n = offset - counted_;
  lines_before_ += count_line_feeds(begin, n);
  if (const void* last = ::memrchr(begin, '\n', n)) {
    line_start_before_ =
        static_cast<std::size_t>(static_cast<const char*>(last) - input_.data()) + 1;
  }
  counted_ = offset;
  releaser_->release_before(offset);
  // Measured from pos_ rather than `offset`, so a release held back by unread batches is not tried
  // again until another release_step_ has been passed.
  next_release_ = pos_ + release_step_;
}

namespace {

// Elements handed to one thread at a time, and how far the finding of elements may run ahead
// of their reading (what lies between stays in memory).
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
// Tested before a batch is added, so the bytes ahead can pass it by that one batch. At 256 KiB a
// batch it comes to about 32 of them.
constexpr std::size_t kMostBytesAhead = std::size_t{8} << 20;
// The longest white space between a list's bracket and its first element taken as the mark of
// a pretty form.
constexpr std::size_t kLongestSeparatorSpace = 256;

}  // namespace

bool JsonReader::has_helpers(ElementReader& elements) {
  return elements.threads() > 0 && elements.executor().workers() > 0;
}

std::string JsonReader::pretty_separator() {
  // What stands between the list's bracket and its first element, with the separator before it:
  // the writer's pretty form puts exactly this between every two elements of one list.
  const std::size_t after_bracket = pos_;
  const int c = peek_ws();
  const std::size_t first = pos_;
  pos_ = after_bracket;
  const std::string_view space = input_.substr(after_bracket, first - after_bracket);
  // The line feed is what keeps the text from matching inside a string. Without one, or for an
  // empty list, the empty result leaves the list to publish_found_batches.
  if (c < 0 || c == ']' || space.find('\n') == std::string_view::npos ||
      space.size() > kLongestSeparatorSpace) {
    return {};
  }
  // After `[`, a line feed, two spaces and `{`, the separator is a comma, the line feed, two
  // spaces and `{`: five bytes.
  std::string separator(1, ',');
  separator.append(space);
  separator += static_cast<char>(c);
  return separator;
}

std::size_t JsonReader::find_pretty_separator(std::string_view separator, std::size_t from) {
  // A string holds no raw line feed, so this text never stands inside one: where it is not
  // between two elements of the list, reading the batch it ends finds that.
  const char opening = separator.back();
  // The search is for the separator's last byte, with the bytes before it compared afterwards.
  // Starting `lead` bytes on keeps the result at or after `from`: for a five-byte separator `lead`
  // is 4, and a brace at 104 gives 100, where the comma stands.
  const std::size_t lead = separator.size() - 1;
  std::size_t at = from + lead;
  for (;;) {
    while (at >= limit_) {
      const std::size_t had = limit_;
      more();
      // Growth is judged by limit_, because more() answers for pos_, which lies behind `at` and
      // can have bytes left either way.
      if (limit_ == had) return std::string_view::npos;
    }
    const void* found = std::memchr(input_.data() + at, opening, limit_ - at);
    if (found == nullptr) {
      at = limit_;
      continue;
    }
    at = static_cast<std::size_t>(static_cast<const char*>(found) - input_.data());
    if (input_.compare(at - lead, lead, separator.substr(0, lead)) == 0) return at - lead;
    ++at;
  }
}

// A run of whole elements of the list: its reader starts before the separator of the first
// (after the bracket for the list's first) and must stop exactly at `end`, after the last
// element. This thread finds the batches and hands them out, helpers on the executor read
// them, and this thread reads those that no helper has taken whenever it would otherwise wait.
class JsonReader::ParallelList {
 public:
  ParallelList(const JsonReader& document, ElementReader& elements)
      : document_(document),
        elements_(elements),
        depth_(document.depth_),
        own_context_(elements.threads()),
        helping_(elements.executor()) {
    MutexLock lock(mutex_);
    // Helper contexts count up from 0 and this thread's own is threads(), so no two threads share
    // one. With threads() 4 and 2 workers, 1 and then 0 are pushed, 0 is given out first, and this
    // thread keeps 4.
    for (std::size_t t = std::min(elements.threads(), elements.executor().workers()); t > 0; --t) {
      free_contexts_.push_back(t - 1);
    }
  }

  // Hands out the elements from `before` to `end` (`count` of them, 0 where not known) to be
  // read, once the batches ahead of their reading hold less than kMostBytesAhead.
  void publish(std::size_t before, std::size_t end, bool first, std::size_t count) {
    // The wait comes first and may read batches on this thread, which keeps the finding from
    // running arbitrarily far ahead.
    read_until(Until::room_ahead);
    {
      MutexLock lock(mutex_);
      Batch& batch = batches_.emplace_back();
      batch.before = before;
      batch.end = end;
      batch.first = first;
      batch.out = elements_.begin_batch(count);
      ahead_ += end - before;
    }
    start_helpers();
  }

  // `before`, or the start of the first batch not yet wholly read if that is earlier.
  std::size_t unread_from(std::size_t before) {
    MutexLock lock(mutex_);
    // Stops at the first batch that is unread or failed. A failed one will be read again, so its
    // text and what follows must stay. Later calls go on from the count reached here.
    while (released_batches_ < batches_.size() && batches_[released_batches_].done &&
           !batches_[released_batches_].failed) {
      ++released_batches_;
    }
    if (released_batches_ < batches_.size()) return batches_[released_batches_].before;
    return before;
  }

  // Once every batch is read: the elements read before the first batch that failed, and where
  // the list must be read again from (the first failed batch, else `stopped`).
  ParallelEnd finish(std::optional<ParallelStop> stopped) {
    read_until(Until::all_read);  // none is empty
    helping_.wait();
    ParallelEnd end;
    {
      MutexLock lock(mutex_);  // uncontended: every helper is gone
      // The earliest failure in list order wins, also over `stopped`, which lies after the
      // batches. Nothing from the failed batch or later ones counts: with 100 elements read, then
      // 40 before a failure, then 100 more, `complete` is 100.
      for (const Batch& batch : batches_) {
        if (batch.failed) {
          stopped = ParallelStop{batch.before, batch.first};
          break;
        }
        end.complete += batch.read;
      }
    }
    elements_.finish(end.complete);
    if (stopped) {
      // Reading again from here on the document itself lets the failure be met with its true line
      // and column, which a batch's own reader cannot give.
      end.rewound = true;
      end.first = stopped->first;
      rewind_to_ = stopped->before;
    }
    return end;
  }

  // After a rewound finish: where the document reads on from.
  std::size_t rewind_to() const { return rewind_to_; }

 private:
  struct Batch {
    std::size_t before = 0;
    std::size_t end = 0;
    bool first = false;
    void* out = nullptr;  // where the ElementReader puts its elements
    // Set by the thread that reads the batch, under the list's mutex.
    std::size_t read = 0;  // elements read
    bool failed = false;
    bool done = false;
  };
  // What `read_until` waits for: room for another batch ahead of the reading, or every batch
  // read.
  enum class Until { room_ahead, all_read };

  bool reached(Until until) const REQUIRES(mutex_) {
    return until == Until::room_ahead ? ahead_ < kMostBytesAhead : ahead_ == 0;
  }

  void read_batch(Batch& batch, std::size_t context) {
    // The part sees the text from the document's start, so offsets agree, but cut at batch.end: an
    // element split by the cut runs into the end of input and fails the batch.
    JsonReader part(document_.input_.substr(0, batch.end), document_.holding_);
    part.depth_ = depth_;
    // Starting the counts at the batch makes lines relative to it. That does no harm, as errors
    // met here are dropped and leave just the `failed` flag.
    part.pos_ = part.counted_ = part.line_start_before_ = batch.before;
    part.set_context(elements_.context(context));
    bool first = batch.first;
    bool failed = false;
    std::size_t read = 0;
    // The reading has to land exactly on batch.end. A `]` met earlier, or white space left before
    // the end, makes next_element answer false or fail, and so fails the batch.
    while (!failed && part.pos_ != batch.end) {
      try {
        auto more = part.next_element(first);
        failed = !more || !*more || !elements_.read(batch.out, part);
      } catch (...) {
        failed = true;  // read again on the document's thread, which then meets it itself
      }
      if (!failed) ++read;
    }
    {
      // Elements are read without the lock; the outcome and the fall in ahead_ are stored together
      // under it, so a waiter that sees ahead_ at 0 sees the results too.
      MutexLock lock(mutex_);
      batch.read = read;
      batch.failed = failed;
      batch.done = true;
      ahead_ -= batch.end - batch.before;
    }
    finished_.notify_all();
  }

  // A helper reads batches while there are batches to read, then leaves; more are started as
  // batches are handed out.
  void help(std::size_t context) {
    for (;;) {
      Batch* batch = nullptr;
      {
        MutexLock lock(mutex_);
        // Finding nothing to claim and signing off are one step under the lock. Otherwise
        // start_helpers could count this helper as present for a batch it will never take.
        if (claimed_ == batches_.size()) {
          free_contexts_.push_back(context);
          --helpers_;
          return;
        }
        batch = &batches_[claimed_++];
      }
      read_batch(*batch, context);
    }
  }

  // Waits until `until` holds, reading the batches no helper has taken meanwhile, so that the
  // list is read whether or not the executor has a worker free.
  void read_until(Until until) {
    for (;;) {
      Batch* batch = nullptr;
      {
        // Sleeps only while the goal is not reached and nothing is left to claim, when other
        // threads have to finish first. Testing the goal again before claiming keeps this thread
        // from reading more than it must, so that it gets back to finding batches.
        MutexLock lock(mutex_);
        while (!reached(until) && claimed_ >= batches_.size()) finished_.wait(mutex_);
        if (reached(until)) return;
        batch = &batches_[claimed_++];
      }
      read_batch(*batch, own_context_);
    }
  }

  void start_helpers() {
    std::vector<std::size_t> contexts;
    {
      MutexLock lock(mutex_);
      // Aims at one helper for each unclaimed batch, as far as the contexts last: 3 unclaimed
      // batches and 1 helper present start 2 more.
      while (!free_contexts_.empty() && batches_.size() - claimed_ > helpers_) {
        contexts.push_back(free_contexts_.back());
        free_contexts_.pop_back();
        ++helpers_;
      }
    }
    // Started after the lock is released, because help takes mutex_ itself.
    for (std::size_t context : contexts) helping_.run([this, context] { help(context); });
  }

  // The helpers read the document's text, which does not change while the list is read, but
  // never its position or depth, which this thread moves as it finds the elements.
  const JsonReader& document_;
  ElementReader& elements_;
  const int depth_;
  const std::size_t own_context_;
  Mutex mutex_;
  CondVar finished_;  // a batch read
  // A deque, since threads keep references to their batches outside the lock while emplace_back
  // adds others; growing a vector would move them.
  std::deque<Batch> batches_ GUARDED_BY(mutex_);
  std::size_t claimed_ GUARDED_BY(mutex_) = 0;
  // Bytes in batches published and not yet wholly read, including those a thread is busy with.
  std::size_t ahead_ GUARDED_BY(mutex_) = 0;
  // The helpers' contexts not in use; this thread reads with the last context.
  std::vector<std::size_t> free_contexts_ GUARDED_BY(mutex_);
  std::size_t helpers_ GUARDED_BY(mutex_) = 0;  // started and not yet gone
  // Batches wholly before what was given back.
  std::size_t released_batches_ GUARDED_BY(mutex_) = 0;
  std::size_t rewind_to_ = 0;
  // Destroyed first: every helper is gone before what they read goes.
  TaskGroup helping_;
};

// Cutting at the separator text comes first, as it needs no parsing; publish_found_batches takes
// the remainder, or the whole list where there is no such separator. Without a rewind pos_ ends at
// the closing bracket, not past it. With one it goes back to the start of the failed stretch, for
// the caller to go on from.
JsonReader::ParallelEnd JsonReader::read_elements_in_parallel(ElementReader& elements) {
  ParallelList list(*this, elements);
  const bool first = publish_pretty_batches(list);
  const std::optional<ParallelStop> stopped = publish_found_batches(list, first);
  const ParallelEnd end = list.finish(stopped);
  if (end.rewound) pos_ = list.rewind_to();
  return end;
}

// The bound drops to the earliest unread batch, whose text helpers or a rewind still need. Even
// when that leaves nothing new to give back, next_release_ moves on, so that the attempt is not
// repeated at the next element.
void JsonReader::release_batches_read(ParallelList& list, std::size_t before) {
  before = list.unread_from(before);
  if (before > counted_) release_read_before(before);
  next_release_ = pos_ + release_step_;
}

// The result tells whether pos_ still stands right after the bracket, which next_element must know
// to decide if a comma is due.
bool JsonReader::publish_pretty_batches(ParallelList& list) {
  bool first = true;
  const std::string separator = pretty_separator();
  if (separator.empty()) return first;
  for (;;) {
    if (pos_ >= next_release_) release_batches_read(list, pos_);
    // Searching from a batch size on makes batches at least 256 KiB long. A match is only a likely
    // boundary: one inside a nested list leaves the batch with an unfinished element, and finish
    // then rewinds to it.
    const std::size_t end = find_pretty_separator(separator, pos_ + kBatchBytes);
    if (end == std::string_view::npos) return first;
    list.publish(pos_, end, first, 0);
    pos_ = end;
    first = false;
  }
}

std::optional<JsonReader::ParallelStop> JsonReader::publish_found_batches(ParallelList& list,
                                                                          bool first) {
  std::size_t batch_before = pos_, count = 0;
  bool batch_first = first;
  for (;;) {
    // Elements found but not yet published need the text from batch_before on; with none pending
    // the bound is pos_.
    if (pos_ >= next_release_) release_batches_read(list, count == 0 ? pos_ : batch_before);
    // Taken before next_element moves pos_ or clears `first`, so that the failing element can be
    // read again from its separator.
    const ParallelStop at{pos_, first};
    auto more = next_element(first);
    const bool closed = more && !*more;
    // Skipping only finds where the element ends. What skip_value lets through, such as an
    // unpaired surrogate escape, can still fail when the batch is read.
    const bool failed = !more || (!closed && !skip_value());
    if (closed || failed) {
      // The elements found before go in a batch of their own.
      if (count > 0) list.publish(batch_before, at.before, batch_first, count);
      if (failed) return at;
      return std::nullopt;
    }
    ++count;
    // Cuts fall after whole elements: with elements of 100 KiB a batch closes at the third, at
    // about 300 KiB.
    if (pos_ - batch_before >= kBatchBytes) {
      list.publish(batch_before, pos_, batch_first, count);
      batch_before = pos_;
      batch_first = first;
      count = 0;
    }
  }
}

// For a byte peeked but not eaten: adding one makes the column name that byte. At the end of input
// the position stays at the end.
JsonReadError JsonReader::error_peek(std::string message, FailureClass failure) const {
  const std::size_t p = pos_ + 1 < input_.size() ? pos_ + 1 : input_.size();
  return position_error(std::move(message), p, failure);
}

// For a byte already eaten: pos_ is just past it, which gives its one-based column.
JsonReadError JsonReader::error_here(std::string message, FailureClass failure) const {
  return position_error(std::move(message), pos_, failure);
}

// An error that has a position keeps it, so the innermost one stands. position_error sets the
// message, position and class; the fault kind and the path have to be carried over here.
JsonReadError JsonReader::place(JsonReadError e) const {
  if (e.has_position) return e;
  JsonReadError placed = position_error(std::move(e.message), pos_, e.failure_class);
  placed.text_fault = e.text_fault;
  placed.path = std::move(e.path);
  return placed;
}

// A refused level is given back at once, so leave() belongs after a success and not after a
// failure. With depth_ at 3, two nested levels pass and the third is refused.
JsonStatus JsonReader::enter() {
  if (--depth_ == 0) {
    ++depth_;
    return error_peek("recursion limit exceeded");
  }
  return {};
}

// limit_ only ever grows here, capped at the size of input_. The answer is whether pos_ has a byte
// to read, not whether limit_ moved.
bool JsonReader::more() {
  if (supply_ == nullptr || limit_ >= input_.size()) return false;
  const std::size_t in = supply_->more(limit_);
  if (in > limit_) limit_ = in < input_.size() ? in : input_.size();
  return pos_ < limit_;
}

// `rest` is what follows the first letter, which the caller has eaten. A differing byte is eaten
// as well, so that error_here names it: `nulx` fails at column 4.
JsonStatus JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (!avail()) return error_here("EOF while parsing a value");
    if (input_[pos_++] != expected) return error_here("expected ident");
  }
  return {};
}

JsonResult<std::uint16_t> JsonReader::hex_escape() {
  while (pos_ + 4 > limit_ && more()) {
  }
  if (pos_ + 4 > limit_) {
    pos_ = limit_;
    return error_here("EOF while parsing a string");
  }
  int n = 0;
  bool ok = true;
  // The four digits are taken together, a bad one counting as 0, so an invalid escape is reported
  // after its fourth character and not at the bad one.
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(input_[pos_ + k]);
    if (v < 0) ok = false;
    n = (n << 4) | (v < 0 ? 0 : v);
  }
  pos_ += 4;
  if (!ok) return error_here("invalid escape");
  return static_cast<std::uint16_t>(n);
}

// Starts after the `u`. A unit outside D800 to DFFF is a whole character; a high surrogate must be
// followed at once by a second escape with a low one. A wrong byte in between is eaten before the
// error, so that the column is its own.
JsonStatus JsonReader::unicode_escape(std::string& out) {
  auto first = hex_escape();
  if (!first) return std::move(first).error();
  const std::uint16_t n = *first;
  if (n >= 0xDC00 && n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    utf8_append(out, n);
    return {};
  }
  if (!avail()) return error_here("EOF while parsing a string");
  if (input_[pos_] != '\\') {
    ++pos_;
    return error_here("unexpected end of hex escape");
  }
  ++pos_;
  if (!avail()) return error_here("EOF while parsing a string");
  if (input_[pos_] != 'u') {
    ++pos_;
    return error_here("unexpected end of hex escape");
  }
  ++pos_;
  auto second = hex_escape();
  if (!second) return std::move(second).error();
  const std::uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  // Each surrogate gives ten bits. For D83D DE00 the high part is 0x3D shifted to 0xF400 and the
  // low part 0x200; joined they are 0xF600, and adding 0x10000 gives U+1F600.
  const char32_t cp = ((static_cast<char32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  utf8_append(out, cp);
  return {};
}

// Starts just past the opening quote. Without escapes `out` is a view of the input; with them it
// is a view of scratch_, which the next escaped string overwrites, so it must be used or copied
// before then.
JsonStatus JsonReader::scan_string(std::string_view& out) {
  const char* data = input_.data();
  std::size_t start = pos_;
  bool escaped = false;
  bool non_ascii = false;
  for (;;) {
    const std::size_t i = internal::find_string_stop(data, pos_, limit_, &non_ascii);
    pos_ = i;
    if (i >= limit_) {
      // Only the text at hand has run out. `start` stays and the search goes on from pos_, so a
      // run may span several arrivals without being copied.
      if (more()) continue;
      return error_here("EOF while parsing a string");
    }
    const char c = data[i];
    if (c == '"') {
      std::string_view content;
      if (!escaped) {
        content = input_.substr(start, i - start);
      } else {
        scratch_.append(data + start, i - start);
        content = scratch_;
      }
      ++pos_;
      // Escapes only ever add valid UTF-8, so the raw bytes decide whether to check.
      if (holding_ == Holding::bytes && non_ascii) {
        const std::size_t valid = utf8_valid_up_to(content);
        if (valid != content.size()) {
          // Count back from the closing quote by the decoded bytes from the first invalid
          // one to the end, but not past the start of the line.
          const std::size_t back = content.size() - valid;
          std::size_t line_start = 0;
          for (std::size_t k = pos_; k > 0; --k) {
            if (data[k - 1] == '\n') {
              line_start = k;
              break;
            }
          }
          // For a quote at offset 0, `ab`, the byte FF, `c` and a quote, pos_ is 6. The content
          // has 4 bytes of which 2 are valid, so `back` is 2 and `p` is 4, the one-based column of
          // the bad byte.
          std::size_t p = pos_ >= back ? pos_ - back : 0;
          if (p < line_start) p = line_start;
          return position_error("invalid unicode code point", p, FailureClass::text);
        }
      }
      out = content;
      return {};
    }
    if (c == '\\') {
      // The first escape switches to building in scratch_; later ones add the plain run since the
      // one before. `start` then moves past the escape, so its raw bytes are not copied.
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(data + start, i - start);
      ++pos_;
      if (!avail()) return error_here("EOF while parsing a string");
      const char e = data[pos_++];
      switch (e) {
        case '"':
          scratch_ += '"';
          break;
        case '\\':
          scratch_ += '\\';
          break;
        case '/':
          scratch_ += '/';
          break;
        case 'b':
          scratch_ += '\b';
          break;
        case 'f':
          scratch_ += '\f';
          break;
        case 'n':
          scratch_ += '\n';
          break;
        case 'r':
          scratch_ += '\r';
          break;
        case 't':
          scratch_ += '\t';
          break;
        case 'u': {
          JsonStatus s = unicode_escape(scratch_);
          if (!s) return s;
          break;
        }
        default:
          return error_here("invalid escape");
      }
      start = pos_;
      continue;
    }
    ++pos_;
    return error_here(std::string(kControl));
  }
}

JsonResult<std::string_view> JsonReader::parse_string() {
  std::string_view out;
  if (auto s = scan_string(out); !s) return std::move(s).error();
  return out;
}

JsonStatus JsonReader::skip_string() {
  const char* data = input_.data();
  for (;;) {
    const std::size_t i = internal::find_string_stop(data, pos_, limit_);
    pos_ = i;
    if (i >= limit_) {
      if (more()) continue;
      return error_here("EOF while parsing a string");
    }
    const char c = data[pos_++];
    if (c == '"') return {};
    if (c != '\\') return error_here(std::string(kControl));
    if (!avail()) return error_here("EOF while parsing a string");
    const char e = data[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        auto h = hex_escape();
        if (!h) return std::move(h).error();
        break;
      }
      default:
        return error_here("invalid escape");
    }
  }
}

// `skipping` changes just the wording at the end of input. On success pos_ is after the number's
// last byte, and what follows is for the caller to judge.
JsonStatus JsonReader::scan_number(bool skipping) {
  const std::string_view eof = skipping ? "invalid number" : "EOF while parsing a value";
  const auto digit = [this] { return avail() && input_[pos_] >= '0' && input_[pos_] <= '9'; };
  if (avail() && input_[pos_] == '-') ++pos_;
  if (!avail()) return error_here(std::string(eof));
  const char first = input_[pos_++];
  if (first == '0') {
    // No digit may follow a leading zero: in `01` the error names the 1.
    if (digit()) return error_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (digit()) ++pos_;
  } else {
    return error_here("invalid number");
  }
  if (avail() && input_[pos_] == '.') {
    ++pos_;
    const std::size_t digits = pos_;
    while (digit()) ++pos_;
    if (pos_ == digits) {
      if (!avail()) return error_peek(std::string(eof));
      return error_peek("invalid number");
    }
  }
  if (avail() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    ++pos_;
    if (avail() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
    if (!avail()) return error_here(std::string(eof));
    const char d = input_[pos_++];
    if (d < '0' || d > '9') return error_here("invalid number");
    while (digit()) ++pos_;
  }
  return {};
}

// Integers stay exact as u64, or as i64 below zero, where they fit; other numbers become doubles.
// With `skipping` the syntax is checked and the Number comes back unfilled.
JsonResult<JsonReader::Number> JsonReader::parse_number(bool skipping) {
  const std::size_t start = pos_;
  JsonStatus s = scan_number(skipping);
  if (!s) return std::move(s).error();
  Number num;
  if (skipping) return num;
  const std::string_view text = input_.substr(start, pos_ - start);
  const bool negative = text[0] == '-';
  const bool integral = text.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      if (!negative) {
        num.kind = Number::u64;
        num.u = u;
        return num;
      }
      if (u == 0) {
        // An integer cannot hold the sign of `-0`, so it is kept as a double, which read_unsigned
        // and read_signed then refuse.
        num.kind = Number::f64;
        num.d = -0.0;
        return num;
      }
      if (u <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        num.kind = Number::i64;
        // The magnitude of INT64_MIN has no positive std::int64_t to negate, so
        // -9223372036854775808 is written out as a case of its own.
        num.i = u == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                               : -static_cast<std::int64_t>(u);
        return num;
      }
    }
  }
  // Integers out of range come here too: 18446744073709551616 is one above u64 and
  // -9223372036854775809 one below i64.
  num.kind = Number::f64;
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow this way; strtod tells them apart.
    const std::string copy(text);
    errno = 0;
    const double v = std::strtod(copy.c_str(), nullptr);
    // strtod gives infinity on overflow and zero or a tiny value on underflow. So `1e-400` reads
    // as 0 with its sign kept, while `1e400` stays infinite and is refused below.
    d = negative ? -0.0 : 0.0;
    if (v != 0) d = v;
  }
  if (std::isinf(d)) {
    JsonReadError e = error_here("number out of range");
    e.text_fault = TextFault::number_out_of_range;
    return e;
  }
  num.d = d;
  return num;
}

// Scalars are read through, so that the message can show them and the position falls after them; a
// malformed one reports its own text error instead. Lists and objects are named without being
// entered, with pos_ left at their bracket.
JsonReadError JsonReader::invalid_type(std::string_view expected) {
  const int c = avail() ? static_cast<unsigned char>(input_[pos_]) : 0;
  std::string found;
  switch (c) {
    case 'n': {
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return std::move(s).error();
      found = "null";
      break;
    }
    case 't': {
      ++pos_;
      if (auto s = parse_ident("rue"); !s) return std::move(s).error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      ++pos_;
      if (auto s = parse_ident("alse"); !s) return std::move(s).error();
      found = "boolean `false`";
      break;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto num = parse_number(false);
      if (!num) return std::move(num).error();
      if (num->kind == Number::u64) {
        found = fmt::format("integer `{}`", num->u);
      } else if (num->kind == Number::i64) {
        found = fmt::format("integer `{}`", num->i);
      } else {
        found = found_number(num->d);
      }
      break;
    }
    case '"': {
      ++pos_;
      auto s = parse_string();
      if (!s) return std::move(s).error();
      found = describe_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return error_peek("expected value");
  }
  return error_here(fmt::format("invalid type: {}, expected {}", found, expected),
                    FailureClass::member);
}

JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
  std::string out;
  if (auto s = read_string_into(out, expected); !s) return std::move(s).error();
  return out;
}

// Copies the text, since the view may lie in scratch_, which a later string overwrites.
JsonStatus JsonReader::read_string_into(std::string& out, std::string_view expected) {
  std::string_view text;
  if (auto s = read_string_view(text, expected); !s) return s;
  out.assign(text.data(), text.size());
  return {};
}

JsonStatus JsonReader::read_string_view(std::string_view& out, std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  if (c != '"') return invalid_type(expected);
  eat();
  return scan_string(out);
}

JsonResult<std::optional<std::string>> JsonReader::read_optional_string(std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  if (c == 'n') {
    eat();
    if (auto s = parse_ident("ull"); !s) return std::move(s).error();
    return std::optional<std::string>();
  }
  auto s = read_string(expected);
  if (!s) return std::move(s).error();
  return std::optional<std::string>(std::move(*s));
}

JsonResult<std::uint64_t> JsonReader::read_unsigned(std::string_view expected, std::uint64_t max) {
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(expected);
  auto num = parse_number(false);
  if (!num) return std::move(num).error();
  switch (num->kind) {
    case Number::u64:
      if (num->u <= max) return num->u;
      return error_here(fmt::format("invalid value: integer `{}`, expected {}", num->u, expected),
                        FailureClass::member);
    case Number::i64:
      return error_here(fmt::format("invalid value: integer `{}`, expected {}", num->i, expected),
                        FailureClass::member);
    case Number::f64:
      break;
  }
  return error_here(fmt::format("invalid type: {}, expected {}", found_number(num->d), expected),
                    FailureClass::member);
}

JsonResult<std::int64_t> JsonReader::read_signed(std::string_view expected, std::int64_t min,
                                                 std::int64_t max) {
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(expected);
  auto num = parse_number(false);
  if (!num) return std::move(num).error();
  if (num->kind == Number::u64) {
    // Compared as unsigned before the cast: 9223372036854775808 would turn negative if it were
    // cast first.
    if (num->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(num->u);
    return error_here(fmt::format("invalid value: integer `{}`, expected {}", num->u, expected),
                      FailureClass::member);
  }
  if (num->kind == Number::i64) {
    if (num->i >= min && num->i <= max) return num->i;
    return error_here(fmt::format("invalid value: integer `{}`, expected {}", num->i, expected),
                      FailureClass::member);
  }
  return error_here(fmt::format("invalid type: {}, expected {}", found_number(num->d), expected),
                    FailureClass::member);
}

JsonResult<double> JsonReader::read_double(std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(expected);
  auto num = parse_number(false);
  if (!num) return std::move(num).error();
  switch (num->kind) {
    // A double has 53 bits of precision, so larger integers may be rounded: 9007199254740993 comes
    // back as 9007199254740992.
    case Number::u64:
      return static_cast<double>(num->u);
    case Number::i64:
      return static_cast<double>(num->i);
    case Number::f64:
      break;
  }
  return num->d;
}

JsonResult<bool> JsonReader::read_bool(std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  if (c == 't') {
    eat();
    if (auto s = parse_ident("rue"); !s) return std::move(s).error();
    return true;
  }
  if (c == 'f') {
    eat();
    if (auto s = parse_ident("alse"); !s) return std::move(s).error();
    return false;
  }
  return invalid_type(expected);
}

// Gives the index into `texts`, the first one where two are equal. The variant may be written as a
// string, `"a"`, or as an object with that single key and null, `{"a":null}`.
JsonResult<std::size_t> JsonReader::read_enum(const std::string_view* texts, std::size_t n) {
  auto match = [&](std::string_view s) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < n; ++i) {
      if (texts[i] == s) return i;
    }
    std::vector<std::string> all(texts, texts + n);
    return error_here(fmt::format("unknown variant `{}`, expected {}", echoed_text(s),
                                  expected_list(all.data(), all.size())),
                      FailureClass::member);
  };
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  if (c == '"') {
    eat();
    auto s = parse_string();
    if (!s) return std::move(s).error();
    return match(*s);
  }
  if (c != '{') {
    // A well-formed value of another type is a value that does not fit (a data failure); one
    // that is not JSON at all fails as the skipping finds it.
    JsonReadError wrong = error_peek("expected value", FailureClass::member);
    if (auto skipped = skip_value(); !skipped) return std::move(skipped).error();
    return wrong;
  }
  if (auto s = enter(); !s) return std::move(s).error();
  eat();
  // A lambda, so that its many returns all come to the one leave() that matches enter().
  auto body = [&]() -> JsonResult<std::size_t> {
    const int k = peek_ws();
    if (k < 0) return error_peek("EOF while parsing an object");
    if (k == '}') return error_peek("expected value", FailureClass::member);
    if (k != '"') return error_peek("key must be a string");
    eat();
    auto key = parse_string();
    if (!key) return std::move(key).error();
    // An unknown variant is reported before its value is looked at.
    auto member = match(*key);
    if (!member) return member;
    const int colon_c = peek_ws();
    if (colon_c < 0) return error_peek("EOF while parsing an object");
    if (colon_c != ':') return error_peek("expected `:`");
    eat();
    const int p = peek_ws();
    if (p < 0) return error_peek("EOF while parsing a value");
    if (p == 'n') {
      eat();
      if (auto s = parse_ident("ull"); !s) return std::move(s).error();
    } else {
      return invalid_type("unit");
    }
    const int close = peek_ws();
    if (close == '}') {
      eat();
      return member;
    }
    if (close < 0) return error_here("EOF while parsing an object");
    return error_here("expected value");
  };
  auto result = body();
  leave();
  return result;
}

// On false the closing brace is left for end_object. A comma separates only after the first
// member; in `{,` it goes on to key_string, which refuses it.
JsonResult<bool> JsonReader::next_key_slow(bool& first, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c < 0) return error_peek("EOF while parsing an object");
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return error_peek("expected `,` or `}`");
  }
  return key_string(c, key);
}

JsonStatus JsonReader::colon_error() const {
  if (pos_ >= input_.size()) return error_peek("EOF while parsing an object");
  return error_peek("expected `:`");
}

JsonResult<bool> JsonReader::key_string(int c, std::string_view& key) {
  if (c == '"') {
    eat();
    if (auto s = scan_string(key); !s) return std::move(s).error();
    return true;
  }
  if (c == '}') return error_peek("trailing comma");
  if (c < 0) return error_peek("EOF while parsing a value");
  return error_peek("key must be a string");
}

JsonStatus JsonReader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return error_peek("trailing comma");
  if (c < 0) return error_peek("EOF while parsing an object");
  return error_peek("trailing characters");
}

// True leaves pos_ at the byte where an element should start, false at the `]`, which end_array
// eats. `first` must be true right after the bracket. In `[,` the comma is passed on as that byte,
// and the reading of the value refuses it.
JsonResult<bool> JsonReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c < 0) return error_peek("EOF while parsing a list");
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return error_peek("expected `,` or `]`");
  }
  if (c == ']') return error_peek("trailing comma");
  if (c < 0) return error_peek("EOF while parsing a value");
  return true;
}

// Serves callers that stop before the list does: with `[1,2,3]` read as two elements, the comma is
// passed and the error names the 3, while `[1,2,]` is told as a trailing comma.
JsonStatus JsonReader::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return error_peek("trailing comma");
    return error_peek("trailing characters");
  }
  if (c < 0) return error_peek("EOF while parsing a list");
  return error_peek("trailing characters");
}

JsonStatus JsonReader::finish() {
  if (peek_ws() >= 0) return error_peek("trailing characters");
  return {};
}

JsonResult<Value> JsonReader::read_value() {
  const int c = peek_ws();
  if (c < 0) return error_peek("EOF while parsing a value");
  switch (c) {
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return std::move(s).error();
      return Value();
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return std::move(s).error();
      return Value(true);
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return std::move(s).error();
      return Value(false);
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return std::move(s).error();
      return Value(std::string(*s));
    }
    case '[': {
      if (auto s = enter(); !s) return std::move(s).error();
      eat();
      Value::Array items;
      bool first = true;
      // Holds a failure from the loop until leave() has run, so that depth_ is restored on that
      // way out as well.
      JsonStatus inner;
      for (;;) {
        auto more = next_element(first);
        if (!more) {
          inner = std::move(more).error();
          break;
        }
        if (!*more) break;
        auto v = read_value();
        if (!v) {
          inner = std::move(v).error();
          break;
        }
        items.push_back(std::move(*v));
      }
      leave();
      if (!inner) return std::move(inner).error();
      if (auto s = end_array(); !s) return std::move(s).error();
      return Value(std::move(items));
    }
    case '{': {
      Value::Object members;
      if (auto s = read_object([&](const std::string& key) -> JsonStatus {
            auto v = read_value();
            if (!v) return std::move(v).error();
            // With duplicate keys the last value wins: `{"a":1,"a":2}` gives 2.
            members.insert_or_assign(key, std::move(*v));
            return {};
          });
          !s) {
        return std::move(s).error();
      }
      return Value(std::move(members));
    }
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto num = parse_number(false);
    if (!num) return std::move(num).error();
    switch (num->kind) {
      case Number::u64:
        return Value(num->u);
      case Number::i64:
        return Value::integer(num->i);
      case Number::f64:
        return Value(num->d);
    }
  }
  return error_peek("expected value");
}

// A loop instead of recursion: open containers are kept as their brackets, `enclosing` for the
// innermost and frames_ for those around it. Deep nesting thus costs a byte a level in frames_
// rather than stack, and depth_ plays no part.
JsonStatus JsonReader::skip_value() {
  frames_.clear();
  char enclosing = 0;
  for (;;) {
    const int c = peek_ws();
    if (c < 0) return error_peek("EOF while parsing a value");
    char frame = 0;
    switch (c) {
      case 'n':
        eat();
        if (auto s = parse_ident("ull"); !s) return s;
        break;
      case 't':
        eat();
        if (auto s = parse_ident("rue"); !s) return s;
        break;
      case 'f':
        eat();
        if (auto s = parse_ident("alse"); !s) return s;
        break;
      case '"':
        eat();
        if (auto s = skip_string(); !s) return s;
        break;
      case '[':
      case '{':
        if (enclosing) frames_.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto s = scan_number(true); !s) return s;
          break;
        }
        return error_peek("expected value");
    }
    bool accept_comma;
    if (frame) {
      // A container just opened may close at once but may not start with a comma.
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames_.empty()) {
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    } else {
      return {};
    }
    for (;;) {
      const int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d < 0) {
          return error_peek(frame == '[' ? "EOF while parsing a list"
                                         : "EOF while parsing an object");
        }
        if (accept_comma) {
          return error_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        // The first element of a container just opened: its byte is left for the next round or, in
        // an object, for the key check.
        break;
      }
      eat();
      // A closed container completes a value in the one around it, or the whole value when there
      // is none. In `[[1],2]` the first `]` brings the outer `[` back from frames_, and the comma
      // then leads on to the 2.
      if (frames_.empty()) return {};
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    }
    if (frame == '{') {
      // Reached after a comma as well as after the opening brace, so `{"a":1,}` is refused here,
      // its brace being no key.
      const int k = peek_ws();
      if (k < 0) return error_peek("EOF while parsing an object");
      if (k != '"') return error_peek("key must be a string");
      eat();
      if (auto s = skip_string(); !s) return s;
      if (auto s = colon(); !s) return s;
    }
    if (enclosing) frames_.push_back(enclosing);
    enclosing = frame;
  }
}

// Takes one value with nothing but white space around it: `1 2` fails at the 2.
JsonResult<Value> parse_json_value(std::string_view bytes) {
  JsonReader reader(bytes);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::move(end).error();
  return value;
}

}  // namespace tallyport::base::json
