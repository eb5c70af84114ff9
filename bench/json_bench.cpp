// Reads and writes a generated 100 MiB review-like JSON document and prints MB/s.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "model/json_record.h"
#include "model/review.h"

using namespace tallyport;

namespace {

// The compact text of a generated review of at least 100 MiB; the review itself is gone
// before anything is measured.
std::string generate_document() {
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
      if (compact.size() >= 100u << 20) return compact;
    }
  }
}

long minor_faults() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Reads the document once and returns seconds and page faults.
bool timed_read(std::string_view text, double& secs, long& faults,
                std::optional<model::Review>& into) {
  into.reset();
  const long f0 = minor_faults();
  auto t0 = std::chrono::steady_clock::now();
  auto read = model::from_json_bytes<model::Review>(text);
  auto t1 = std::chrono::steady_clock::now();
  faults = minor_faults() - f0;
  secs = std::chrono::duration<double>(t1 - t0).count();
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().to_string().c_str());
    return false;
  }
  into = std::move(*read);
  return true;
}

// `json_bench --fresh FILE`: one read in a process whose heap has never been used, as a
// program loading a review has; prints "MB/s faults".
int fresh_read(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "rb")) {
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  double secs = 0;
  long faults = 0;
  std::optional<model::Review> review;
  if (!timed_read(text, secs, faults, review)) return 1;
  std::printf("%.0f %ld\n", static_cast<double>(text.size()) / 1e6 / secs, faults);
  return 0;
}

// Runs this program on the document in a new process and returns what it printed.
std::string read_in_fresh_process(const std::string& compact) {
  char path[] = "/tmp/tallyport-json-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "failed";
  FILE* f = fdopen(fd, "wb");
  std::fwrite(compact.data(), 1, compact.size(), f);
  std::fclose(f);
  std::string out;
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return "failed";
  self[len] = 0;
  const std::string command = std::string(self) + " --fresh " + path;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  std::remove(path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out.empty() ? "failed" : out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--fresh") return fresh_read(argv[2]);
  const std::string compact = generate_document();
  const double mb = static_cast<double>(compact.size()) / 1e6;
  double fresh_mbs = 0;
  long fresh_faults = 0;
  std::sscanf(read_in_fresh_process(compact).c_str(), "%lf %ld", &fresh_mbs, &fresh_faults);
  // In this process the heap already holds the pages the generated review gave back, as
  // the writes below reuse their buffer: the best of three reads is reported.
  double best_read = 1e9;
  long best_faults = 0;
  std::optional<model::Review> back;
  for (int run = 0; run < 3; ++run) {
    double secs = 0;
    long faults = 0;
    if (!timed_read(compact, secs, faults, back)) return 1;
    if (secs < best_read) {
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
  std::printf("read records, fresh process: %.0f MB/s (%ld page faults)\n", fresh_mbs,
              fresh_faults);
  std::printf("read records, heap reused:  %.0f MB/s (%ld page faults)\n", mb / best_read,
              best_faults);
  std::printf("read generic value:        %.0f MB/s\n", mb / secs(t6, t7));
  std::printf("write compact:             %.0f MB/s\n", mb / best_compact);
  std::printf("write pretty:              %.0f MB/s (%.1f MB)\n",
              static_cast<double>(pretty.size()) / 1e6 / best_pretty,
              static_cast<double>(pretty.size()) / 1e6);
  std::printf("same bytes after round trip: %s; peak RSS %ld MiB\n", out == compact ? "yes" : "NO",
              ru.ru_maxrss / 1024);
  return value ? 0 : 1;
}
