// Reads and writes a generated 100 MiB review-like JSON document and prints MB/s.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "model/json_codec.h"
#include "model/review.h"

using namespace tallyport;

int main() {
  model::Review review;
  review.id = "bench";
  review.title = "Bench";
  review.created_at = "2025-03-01T09:30:00+00:00";
  std::size_t i = 0;
  std::string compact;
  for (;;) {
    model::Indicator ind;
    ind.kind = model::IndicatorKind::domain;
    ind.value = "host" + std::to_string(i) + ".example.net";
    ind.id = model::indicator_identity(ind.kind, ind.value);
    ind.observations.push_back({"s1", "report \"q\".txt", std::string(64, 'a'),
                                "line " + std::to_string(i), ind.value,
                                "seen\tthe host " + ind.value + " in traffic", ""});
    ind.findings.push_back({"special_use_domain", model::Severity::warning, "Check it.", {}});
    ind.decision.updated_at = review.created_at;
    ind.decision.context_fingerprint = std::string(64, 'b');
    review.indicators.push_back(std::move(ind));
    if (++i % 20000 == 0) {
      compact.clear();
      model::review_write_compact(review, compact);
      if (compact.size() >= 100u << 20) break;
    }
  }
  const double mb = compact.size() / 1e6;
  // The first read lands in fresh pages; later ones reuse the memory the previous review
  // gave back, as the writes below reuse their buffer. Both are reported, with the page
  // faults each took, since first touches are costly on virtual machines.
  auto minor_faults = [] {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
  };
  double first_read = 0, best_read = 1e9;
  long first_faults = 0, best_faults = 0;
  std::optional<model::Review> back;
  for (int run = 0; run < 3; ++run) {
    back.reset();
    const long f0 = minor_faults();
    auto t0 = std::chrono::steady_clock::now();
    auto read = model::from_json_bytes<model::Review>(compact);
    auto t1 = std::chrono::steady_clock::now();
    const long faults = minor_faults() - f0;
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().to_string().c_str());
      return 1;
    }
    back = std::move(*read);
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    if (run == 0) {
      first_read = secs;
      first_faults = faults;
    } else if (secs < best_read) {
      best_read = secs;
      best_faults = faults;
    }
  }
  // Writes run three times into the same buffer; the best run is reported, so the first
  // touch of fresh pages is not counted as writing.
  std::string out, pretty;
  std::chrono::steady_clock::time_point t2, t3, t4, t5;
  double best_compact = 1e9, best_pretty = 1e9;
  for (int run = 0; run < 3; ++run) {
    out.clear();
    t2 = std::chrono::steady_clock::now();
    model::review_write_compact(*back, out);
    t3 = std::chrono::steady_clock::now();
    best_compact = std::min(best_compact, std::chrono::duration<double>(t3 - t2).count());
    pretty.clear();
    t4 = std::chrono::steady_clock::now();
    {
      model::JsonWriter w(pretty, model::JsonWriter::Style::pretty);
      model::review_write_pretty(*back, w);
    }
    t5 = std::chrono::steady_clock::now();
    best_pretty = std::min(best_pretty, std::chrono::duration<double>(t5 - t4).count());
  }
  base::json::JsonReader vr(compact);
  auto t6 = std::chrono::steady_clock::now();
  auto value = vr.read_value();
  auto t7 = std::chrono::steady_clock::now();
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("document: %.1f MB compact, %zu indicators\n", mb, back->indicators.size());
  std::printf(
      "read records (bytes road): %.0f MB/s first read (%ld page faults), %.0f MB/s best of two "
      "more (%ld)\n",
      mb / first_read, first_faults, mb / best_read, best_faults);
  std::printf("read generic value:        %.0f MB/s\n", mb / secs(t6, t7));
  std::printf("write compact:             %.0f MB/s\n", mb / best_compact);
  std::printf("write pretty:              %.0f MB/s (%.1f MB)\n", pretty.size() / 1e6 / best_pretty,
              pretty.size() / 1e6);
  std::printf("same bytes after round trip: %s; peak RSS %ld MiB\n", out == compact ? "yes" : "NO",
              ru.ru_maxrss / 1024);
  return value ? 0 : 1;
}
