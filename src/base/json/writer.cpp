#include "base/json/writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "base/executor.h"
#include "base/json/internal/string_scan.h"
#include "base/json/value.h"
#include "base/mutex.h"

namespace tallyport::base::json {
namespace {

// 0 means the byte is copied as it is; otherwise the character after the backslash,
// or 'u' for the \u00XX form.
struct EscapeTable {
  char esc[256] = {};
  constexpr EscapeTable() {
    for (int i = 0; i < 0x20; ++i) esc[i] = 'u';
    esc[0x08] = 'b';
    esc[0x09] = 't';
    esc[0x0A] = 'n';
    esc[0x0C] = 'f';
    esc[0x0D] = 'r';
    esc[static_cast<unsigned char>('"')] = '"';
    esc[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscape;

void escape_into(std::string& out, std::string_view s) {
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;
  for (std::size_t i = internal::find_string_stop(data, 0, n); i < n;
       i = internal::find_string_stop(data, i, n)) {
    const char e = kEscape.esc[static_cast<unsigned char>(data[i])];
    out.append(data + run, i - run);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      static const char kHex[] = "0123456789abcdef";
      const auto b = static_cast<unsigned char>(data[i]);
      out.append("00");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
    run = ++i;
  }
  out.append(data + run, n - run);
}

}  // namespace

Status Sink::write_pieces(std::span<const std::string_view> pieces) {
  for (const std::string_view piece : pieces) TP_TRY_STATUS(write(piece));
  return {};
}

Status FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno), ErrorKind::io);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string format_double(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, static_cast<std::size_t>(res.ptr - buf));
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

JsonWriter::JsonWriter(std::string& out, Style style) : buf_(&out), style_(style) {}

JsonWriter::JsonWriter(Sink& sink, Style style) : buf_(&own_), sink_(&sink), style_(style) {
  // The buffer grows to the flushing size as it fills: most writers into a sink write a few
  // hundred bytes (a digest of one record), and each took a block of twice the flushing size.
  own_.reserve(kFirstBuffer);
}

JsonWriter::JsonWriter(std::string& out, Style style, const std::vector<Frame>& frames,
                       bool has_members)
    : buf_(&out), style_(style), frames_(frames) {
  frames_.back().has_members = has_members;
}

// Blocks of an array's elements written into texts of their own on an executor's workers,
// while the writer puts out the finished blocks in order (and writes a block itself where no
// worker has taken it yet). Only a few blocks are written ahead of the one being put out, and
// each block's length in elements follows the size of the elements last put out, so what waits
// stays small however long the array is and however its elements grow. The workers take blocks
// while there are blocks to take and leave when there are none; the writer starts more as it
// puts blocks out.
class JsonWriter::BlockWriters {
 public:
  explicit BlockWriters(Executor& executor)
      : executor_(executor),
        most_helpers_(executor.workers()),
        slots_(2 * executor.workers() + 2) {}
  BlockWriters(const BlockWriters&) = delete;
  BlockWriters& operator=(const BlockWriters&) = delete;

  Executor& executor() const { return executor_; }

  struct Job {
    std::size_t count;  // elements in all
    ElementWriter write;
    Style style;
    // The writer's frames when the job started: the writer's own change as it writes what a
    // block left.
    std::vector<Frame> frames;
  };

  // Writes the elements of the job from `first` on, about `block_bytes` of text a block, the
  // first blocks `block` elements long, and hands each text to `put` in order; the elements a
  // block left go to `write_here` after its text. An exception a block threw (allocation
  // failure) is thrown here once no worker is left on the job.
  template <typename Put, typename WriteHere>
  void run(const Job& job, std::size_t first, std::size_t block, std::size_t block_bytes, Put&& put,
           WriteHere&& write_here) {
    {
      MutexLock lock(mutex_);
      job_ = &job;
      cursor_ = first;
      block_ = block;
      next_ = 0;
      put_out_ = 0;
    }
    TaskGroup helpers(executor_);
    start_helpers(helpers);
    std::exception_ptr failure;
    try {
      for (std::size_t b = 0;; ++b) {
        Slot& slot = slots_[b % slots_.size()];
        bool here = false;
        {
          MutexLock lock(mutex_);
          if (next_ == b) {
            claim();
            here = true;
          } else {
            while (!slot.ready) written_.wait(mutex_);
          }
        }
        if (here) write_block(slot, job);
        if (slot.failure) std::rethrow_exception(slot.failure);
        // The blocks written after this one go out with it, up to the first that is not yet
        // ready or one that leaves elements to be written here, in one write to the sink.
        std::size_t through = b;
        texts_.assign(1, std::string_view(slot.text));
        {
          MutexLock lock(mutex_);
          for (;;) {
            const Slot& at = slots_[through % slots_.size()];
            if (at.written != at.end || at.end == job.count || through + 1 >= next_) break;
            const Slot& after = slots_[(through + 1) % slots_.size()];
            if (!after.ready || after.failure) break;
            texts_.emplace_back(after.text);
            ++through;
          }
        }
        put(std::span<const std::string_view>(texts_));
        const Slot& end_slot = slots_[through % slots_.size()];
        for (std::size_t i = end_slot.written; i < end_slot.end; ++i) write_here(i);
        std::size_t elements = 0, bytes = 0;
        for (std::size_t k = b; k <= through; ++k) {
          const Slot& put_slot = slots_[k % slots_.size()];
          elements += put_slot.written - put_slot.begin;
          bytes += put_slot.text.size();
        }
        bytes = std::max<std::size_t>(bytes, 1);
        const bool last = end_slot.end == job.count;
        {
          MutexLock lock(mutex_);
          for (std::size_t k = b; k <= through; ++k) slots_[k % slots_.size()].ready = false;
          put_out_ += through - b + 1;
          block_ = std::clamp<std::size_t>(block_bytes * elements / bytes, 1, kMostElements);
        }
        b = through;
        if (last) break;
        // Helpers are started again only once a few blocks' room is free, so that where
        // putting the text out is slower than writing it (a file), a helper writes several
        // blocks each time it is woken instead of one.
        start_helpers(helpers, std::min(kRestartRoom, slots_.size() / 2), kBlocksPerHelper);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    {
      MutexLock lock(mutex_);
      cursor_ = job.count;  // nothing more is taken
    }
    helpers.wait();
    {
      MutexLock lock(mutex_);
      job_ = nullptr;
    }
    for (Slot& slot : slots_) {
      slot.ready = false;
      slot.failure = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  static constexpr std::size_t kMostElements = 1 << 16;
  // A block whose text passes this leaves its other elements to the writer, so the blocks
  // waiting stay small even where the elements grow far beyond the ones measured.
  static constexpr std::size_t kMostBytes = 1 << 20;
  // Once the first blocks are out: the room that starts helpers again (or half the slots, where
  // there are fewer), and the blocks of room each is started for.
  static constexpr std::size_t kBlocksPerHelper = 4;
  static constexpr std::size_t kRestartRoom = 8;

  // Written by the thread that claimed it, and read by the writer once it is ready.
  struct Slot {
    std::string text;
    std::size_t begin = 0, end = 0;
    std::size_t written = 0;  // the elements before this one are in `text`
    bool ready = false;       // under the mutex of the writers that hold the slot
    std::exception_ptr failure;
  };

  bool claimable() const REQUIRES(mutex_) {
    return cursor_ < job_->count && next_ < put_out_ + slots_.size();
  }
  Slot& claim() REQUIRES(mutex_) {
    Slot& slot = slots_[next_++ % slots_.size()];
    slot.begin = cursor_;
    slot.end = std::min(job_->count, cursor_ + block_);
    cursor_ = slot.end;
    return slot;
  }

  // Writes a claimed block of `job` and marks it ready.
  void write_block(Slot& slot, const Job& job) {
    try {
      slot.text.clear();
      JsonWriter part(slot.text, job.style, job.frames, slot.begin > 0);
      slot.written = slot.begin;
      while (slot.written < slot.end && slot.text.size() < kMostBytes) {
        job.write.call(job.write.f, part, slot.written++);
      }
    } catch (...) {
      slot.failure = std::current_exception();
    }
    {
      MutexLock lock(mutex_);
      slot.ready = true;
    }
    written_.notify_one();
  }

  // Starts a helper for every `blocks_each` blocks there is room to take, up to one per worker,
  // where there is room for at least `least_room` blocks.
  void start_helpers(TaskGroup& helpers, std::size_t least_room = 1, std::size_t blocks_each = 1) {
    std::size_t start = 0;
    {
      MutexLock lock(mutex_);
      const std::size_t room = put_out_ + slots_.size() - next_;
      if (cursor_ < job_->count && room >= least_room) {
        start = std::min(most_helpers_ - helpers_, (room + blocks_each - 1) / blocks_each);
        helpers_ += start;
      }
    }
    for (std::size_t h = 0; h < start; ++h) helpers.run([this] { help(); });
  }

  void help() {
    for (;;) {
      Slot* slot = nullptr;
      const Job* job = nullptr;
      {
        MutexLock lock(mutex_);
        if (!claimable()) {
          --helpers_;
          return;
        }
        slot = &claim();
        job = job_;
      }
      write_block(*slot, *job);
    }
  }

  Executor& executor_;
  const std::size_t most_helpers_;
  Mutex mutex_;
  CondVar written_;  // a block is written
  std::vector<Slot> slots_;
  const Job* job_ GUARDED_BY(mutex_) = nullptr;
  std::size_t cursor_ GUARDED_BY(mutex_) = 0;   // the first element not yet in a block
  std::size_t block_ GUARDED_BY(mutex_) = 1;    // elements in the next block
  std::size_t next_ GUARDED_BY(mutex_) = 0;     // the next block to claim
  std::size_t put_out_ GUARDED_BY(mutex_) = 0;  // blocks put out
  std::size_t helpers_ GUARDED_BY(mutex_) = 0;  // helpers started and not yet gone
  std::vector<std::string_view> texts_;  // the blocks put out together, on the writer's thread
};

JsonWriter::~JsonWriter() = default;

void JsonWriter::write_in_blocks(std::size_t count, ElementWriter write) {
  // Arrays inside the elements written here are written where they stand.
  Executor& executor = *std::exchange(executor_, nullptr);
  struct Resume {
    Executor*& slot;
    Executor& executor;
    ~Resume() { slot = &executor; }
  } resume{executor_, executor};
  // The first elements are written here; their size sets how many elements make the first
  // blocks worth handing to a thread.
  constexpr std::size_t kProbe = 16;
  constexpr std::size_t kBlockBytes = 64 * 1024;
  const std::size_t before = buf_->size();
  for (std::size_t i = 0; i < kProbe; ++i) write.call(write.f, *this, i);
  const std::size_t probed = std::max<std::size_t>(buf_->size() - before, 1);
  const std::size_t block = std::max<std::size_t>(1, kBlockBytes * kProbe / probed);
  if (executor.workers() == 0) {
    for (std::size_t i = kProbe; i < count; ++i) write.call(write.f, *this, i);
    return;
  }
  if (!block_writers_ || &block_writers_->executor() != &executor) {
    block_writers_ = std::make_unique<BlockWriters>(executor);
  }
  const BlockWriters::Job job{count, write, style_, frames_};
  block_writers_->run(
      job, kProbe, block, kBlockBytes,
      [this](std::span<const std::string_view> texts) { put_texts(texts); },
      [&](std::size_t i) { write.call(write.f, *this, i); });
}

void JsonWriter::put_texts(std::span<const std::string_view> texts) {
  if (!sink_) {
    for (const std::string_view text : texts) buf_->append(text);
    return;
  }
  // What the buffer holds goes first, in the same write.
  pieces_.clear();
  if (!buf_->empty()) pieces_.emplace_back(*buf_);
  pieces_.insert(pieces_.end(), texts.begin(), texts.end());
  if (sink_status_) {
    Status written = sink_->write_pieces(pieces_);
    if (!written) sink_status_ = std::move(written);
  }
  buf_->clear();
}

void JsonWriter::flush_buffer() {
  if (sink_status_) {
    Status s = sink_->write(*buf_);
    if (!s) sink_status_ = std::move(s);
  }
  buf_->clear();
}

Status JsonWriter::flush() {
  if (sink_) flush_buffer();
  return sink_status_;
}

namespace {

// A comma, a line feed and the indentation of the deepest members written from one piece.
constexpr std::size_t kMostIndent = 128;
constexpr auto kCommaIndent = [] {
  std::array<char, 2 + kMostIndent> text{};
  text[0] = ',';
  text[1] = '\n';
  for (std::size_t i = 2; i < text.size(); ++i) text[i] = ' ';
  return text;
}();

}  // namespace

void JsonWriter::newline_indent() {
  const std::size_t width = frames_.size() * 2;
  if (width <= kMostIndent) {
    buf_->append(kCommaIndent.data() + 1, 1 + width);
    return;
  }
  put('\n');
  buf_->append(width, ' ');
}

void JsonWriter::separate(Frame& f) {
  const bool comma = f.has_members;
  f.has_members = true;
  if (style_ != Style::pretty) {
    if (comma) put(',');
    return;
  }
  const std::size_t width = frames_.size() * 2;
  if (width <= kMostIndent) {
    buf_->append(kCommaIndent.data() + (comma ? 0 : 1), (comma ? 2 : 1) + width);
    return;
  }
  if (comma) put(',');
  newline_indent();
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  separate(frames_.back());
}

std::string_view JsonWriter::member_separator(Frame& f) {
  const bool comma = f.has_members;
  f.has_members = true;
  if (style_ == Style::pretty) {
    return std::string_view(kCommaIndent.data() + (comma ? 0 : 1),
                            (comma ? 2 : 1) + frames_.size() * 2);
  }
  return comma ? std::string_view(",") : std::string_view();
}

void JsonWriter::key(std::string_view k) {
  after_key_ = true;
  Frame& f = frames_.back();
  // A short plain key goes out with its separator in one piece.
  const std::size_t width = frames_.size() * 2;
  if (width <= kMostIndent && is_short_plain_key(k)) {
    const std::string_view before = member_separator(f);
    const std::string_view after = style_ == Style::pretty ? "\": " : "\":";
    // Copied with std::copy, which an empty view (whose data may be null) leaves alone.
    char piece[2 + kMostIndent + 1 + kShortKey + 3];
    char* end = std::copy(before.begin(), before.end(), piece);
    *end++ = '"';
    end = std::copy(k.begin(), k.end(), end);
    end = std::copy(after.begin(), after.end(), end);
    buf_->append(piece, static_cast<std::size_t>(end - piece));
    if (sink_ && buf_->size() >= kFlushAt) flush_buffer();
    return;
  }
  separate(f);
  if (k.size() > kFlushAt) {
    write_escaped(k);
    put(style_ == Style::pretty ? std::string_view(": ") : std::string_view(":"));
    return;
  }
  put('"');
  escape_into(*buf_, k);
  put(style_ == Style::pretty ? std::string_view("\": ") : std::string_view("\":"));
}

void JsonWriter::member_string(std::string_view k, bool k_short_plain, std::string_view s,
                               bool s_plain) {
  // A short plain key and a short text with nothing to escape (the members of most records)
  // go out with their separator and quotes in one piece.
  constexpr std::size_t kShortText = 512;
  const std::size_t width = frames_.size() * 2;
  if (!k_short_plain || s.size() > kShortText || width > kMostIndent ||
      (!s_plain && internal::find_string_stop(s.data(), 0, s.size()) != s.size())) {
    key(k);
    string(s);
    return;
  }
  const std::string_view before = member_separator(frames_.back());
  const std::string_view between = style_ == Style::pretty ? "\": \"" : "\":\"";
  char piece[2 + kMostIndent + 1 + kShortKey + 4 + kShortText + 1];
  char* end = std::copy(before.begin(), before.end(), piece);
  *end++ = '"';
  end = std::copy(k.begin(), k.end(), end);
  end = std::copy(between.begin(), between.end(), end);
  end = std::copy(s.begin(), s.end(), end);
  *end++ = '"';
  buf_->append(piece, static_cast<std::size_t>(end - piece));
  if (sink_ && buf_->size() >= kFlushAt) flush_buffer();
}

TextKeys::TextKeys(std::vector<std::string_view> keys) : keys_(std::move(keys)) {
  for (const std::string_view k : keys_) {
    short_plain_ = short_plain_ && JsonWriter::is_short_plain_key(k);
  }
}

void JsonWriter::text_object(const TextKeys& keys, std::span<const std::string_view> texts,
                             std::span<const bool> plain) {
  const std::size_t count = keys.keys_.size();
  const bool pretty = style_ == Style::pretty;
  // The members' indentation, one level below the innermost frame.
  const std::size_t width = (frames_.size() + 1) * 2;
  std::size_t text_bytes = 0;
  bool whole = keys.short_plain_ && count > 0 && (!pretty || width <= kMostIndent);
  for (std::size_t i = 0; i < count; ++i) {
    whole = whole && plain[i];
    text_bytes += texts[i].size();
  }
  // Longer texts go the way that streams them.
  if (!whole || text_bytes > kFlushAt) {
    begin_object();
    for (std::size_t i = 0; i < count; ++i) member_string(keys.keys_[i], texts[i], plain[i]);
    end_object();
    return;
  }
  // What goes before the object, as before_value() puts it.
  std::string_view lead;
  if (after_key_) {
    after_key_ = false;
  } else if (!frames_.empty()) {
    lead = member_separator(frames_.back());
  }
  if (pieces_keys_ != &keys || pieces_width_ != width) {
    // Before each member a line feed and the indentation (pretty), after the first a comma;
    // the closing brace on a line of its own at the outer indentation (pretty).
    const std::string_view between = pretty ? "\": \"" : "\":\"";
    const std::string_view indent(kCommaIndent.data() + 1, pretty ? 1 + width : 0);
    piece_text_.clear();
    piece_ends_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      piece_text_ += i == 0 ? "{" : "\",";
      piece_text_ += indent;
      piece_text_ += '"';
      piece_text_ += keys.keys_[i];
      piece_text_ += between;
      piece_ends_.push_back(piece_text_.size());
    }
    piece_text_ += '"';
    piece_text_ += indent.substr(0, pretty ? width - 1 : 0);
    piece_text_ += '}';
    piece_ends_.push_back(piece_text_.size());
    pieces_keys_ = &keys;
    pieces_width_ = width;
  }
  const std::size_t at = buf_->size();
  buf_->resize(at + lead.size() + piece_text_.size() + text_bytes);
  char* out = buf_->data() + at;
  // Copied with std::copy, which an empty view (whose data may be null) leaves alone.
  out = std::copy(lead.begin(), lead.end(), out);
  const char* piece = piece_text_.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = piece_text_.data() + piece_ends_[i] - piece;
    std::memcpy(out, piece, length);
    out += length;
    piece += length;
    // An empty view's data may be null, which memcpy must not be given.
    if (!texts[i].empty()) std::memcpy(out, texts[i].data(), texts[i].size());
    out += texts[i].size();
  }
  std::memcpy(out, piece, piece_text_.size() - piece_ends_[count - 1]);
  if (sink_ && buf_->size() >= kFlushAt) flush_buffer();
}

void JsonWriter::begin_object() {
  before_value();
  put('{');
  frames_.push_back({false, false});
}

void JsonWriter::end_object() {
  const bool had = frames_.back().has_members;
  frames_.pop_back();
  if (had && style_ == Style::pretty) newline_indent();
  put('}');
  if (sink_ && buf_->size() >= kFlushAt) flush_buffer();
}

void JsonWriter::begin_array() {
  before_value();
  put('[');
  frames_.push_back({true, false});
}

void JsonWriter::end_array() {
  const bool had = frames_.back().has_members;
  frames_.pop_back();
  if (had && style_ == Style::pretty) newline_indent();
  put(']');
  if (sink_ && buf_->size() >= kFlushAt) flush_buffer();
}

void JsonWriter::write_escaped(std::string_view s) {
  put('"');
  // A long text streamed to a sink goes out in pieces, so the buffer never holds it whole.
  while (sink_ && s.size() > kFlushAt) {
    escape_into(*buf_, s.substr(0, kFlushAt));
    s.remove_prefix(kFlushAt);
    flush_buffer();
  }
  escape_into(*buf_, s);
  put('"');
  if (sink_ && buf_->size() >= kFlushAt) flush_buffer();
}

void JsonWriter::string(std::string_view s) {
  before_value();
  write_escaped(s);
}

void JsonWriter::null() {
  before_value();
  put(std::string_view("null"));
}

void JsonWriter::boolean(bool b) {
  before_value();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonWriter::f64(double v) {
  before_value();
  put(format_double(v));
}

void JsonWriter::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      null();
      break;
    case Value::Type::boolean:
      boolean(v.as_bool());
      break;
    case Value::Type::u64:
      u64(v.as_u64());
      break;
    case Value::Type::i64:
      i64(v.as_i64());
      break;
    case Value::Type::f64:
      f64(v.as_f64());
      break;
    case Value::Type::string:
      string(v.as_string());
      break;
    case Value::Type::array:
      begin_array();
      for (const auto& item : v.as_array()) value(item);
      end_array();
      break;
    case Value::Type::object:
      begin_object();
      for (const auto& [k, item] : v.as_object()) {
        key(k);
        value(item);
      }
      end_object();
      break;
  }
}

bool needs_no_escape(std::string_view s) {
  return internal::find_string_stop(s.data(), 0, s.size()) == s.size();
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  escape_into(out, s);
  out.push_back('"');
}

void append_quoted_array(std::string& out, std::initializer_list<std::string_view> texts) {
  constexpr std::size_t kShortTexts = 2048;
  std::size_t total = 2 + 3 * texts.size();
  bool plain = true;
  for (const std::string_view t : texts) {
    total += t.size();
    plain = plain && total <= kShortTexts &&
            internal::find_string_stop(t.data(), 0, t.size()) == t.size();
  }
  if (!plain) {
    out.push_back('[');
    bool first = true;
    for (const std::string_view t : texts) {
      if (!first) out.push_back(',');
      first = false;
      append_quoted(out, t);
    }
    out.push_back(']');
    return;
  }
  char piece[kShortTexts + 2];
  char* end = piece;
  *end++ = '[';
  bool first = true;
  for (const std::string_view t : texts) {
    if (!first) *end++ = ',';
    first = false;
    *end++ = '"';
    // Copied with std::copy, which an empty view (whose data may be null) leaves alone.
    end = std::copy(t.begin(), t.end(), end);
    *end++ = '"';
  }
  *end++ = ']';
  out.append(piece, static_cast<std::size_t>(end - piece));
}

std::string to_compact(const Value& v) {
  std::string out;
  JsonWriter w(out, JsonWriter::Style::compact);
  w.value(v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  JsonWriter w(out, JsonWriter::Style::pretty);
  w.value(v);
  return out;
}

}  // namespace tallyport::base::json
