// Times the analyst's loop on generated report-like text: scan, decide --all, export --all and
// history record, each in fresh processes of the real tallyport binary, and prints seconds and
// peak memory per input size, with how each cost grows against the smallest size.
//
//   loop_bench [--binary PATH] [--runs N] [--file-mib N] [--work DIR] [--text-only DIR] [MIB...]
//
// The text is written as report files of at most --file-mib MiB (default 2) into a folder that
// scan reads. --text-only writes the text of the first size into DIR and stops. One review
// holds at most 20 MiB of evidence and 250,000 observations, so the larger default sizes show
// how soon the loop refuses them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fixed pseudo-random stream, so every run and every build reads the same text.
class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t x = (state_ += 0x9e3779b97f4a7c15ULL);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

std::string hex(std::uint64_t seed, std::size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Stream s(seed);
  std::string out;
  while (out.size() < digits) {
    std::uint64_t v = s.next();
    for (int i = 0; i < 16 && out.size() < digits; ++i, v >>= 4) out += kDigits[v & 15];
  }
  return out;
}

constexpr std::array<const char*, 12> kWords = {"cdn",    "update", "login",  "secure",
                                                "mail",   "files",  "portal", "sync",
                                                "static", "auth",   "relay",  "track"};
constexpr std::array<const char*, 6> kZones = {"com", "net", "org", "info", "biz", "xyz"};

// Indicators are drawn from a pool sized so that about 8 % of the mentions are distinct, as in
// real reports where the same infrastructure recurs across sections.
class Indicators {
 public:
  explicit Indicators(std::size_t pool) : pool_(std::max<std::size_t>(pool, 16)) {}

  std::string domain(std::size_t k, bool defang) const {
    const std::string dot = defang ? "[.]" : ".";
    return std::string(kWords[k % kWords.size()]) + std::to_string(k % 997) + dot +
           kWords[(k / 7) % kWords.size()] + "-" + kWords[(k / 3) % kWords.size()] + dot +
           kZones[k % kZones.size()];
  }
  std::string ipv4(std::size_t k) const {
    return std::to_string(23 + k % 170) + "." + std::to_string((k / 170) % 256) + "." +
           std::to_string((k * 7) % 256) + "." + std::to_string(1 + (k * 13) % 254);
  }
  std::string pick(Stream& s, int& kind) {
    const std::size_t k = s.below(pool_);
    kind = static_cast<int>(k % 9);
    switch (kind) {
      case 0:
        return "hxxps://" + domain(k, true) + "/" + kWords[(k / 5) % kWords.size()] + "/" +
               std::to_string(k) + ".php";
      case 1:
        return domain(k, true);
      case 2:
        return ipv4(k);
      case 3:
        return ipv4(k) + ":" + std::to_string(1024 + k % 60000);
      case 4:
        return std::string(kWords[k % kWords.size()]) + "." + std::to_string(k) + "@" +
               domain(k / 3, false);
      case 5:
        return hex(k, 32);
      case 6:
        return hex(k, 40);
      case 7:
        return hex(k, 64);
      default:
        return "2001:db8:" + hex(k, 4) + "::" + std::to_string(k % 9000);
    }
  }

 private:
  std::size_t pool_;
};

constexpr std::array<const char*, 8> kProse = {
    "The actor staged tooling on the host and moved laterally before exfiltration began.",
    "Beaconing was seen at a fixed interval with jitter, consistent with the loader.",
    "Credentials were rotated by the response team and the accounts were disabled.",
    "The second stage was fetched over HTTPS and written to a temporary folder.",
    "Persistence used a scheduled task that ran the implant at every logon.",
    "The phishing lure impersonated an invoice from a regional logistics company.",
    "Outbound traffic was blocked at the proxy once the infrastructure was known.",
    "Several hosts showed the same mutex, which tied them to one campaign."};

// Appends one section: prose with indicators in sentences, a hash list, or a table.
void append_section(std::string& text, Stream& s, Indicators& indicators) {
  int kind = 0;
  switch (s.below(3)) {
    case 0:
      for (int line = 0; line < 6; ++line) {
        text += kProse[s.below(kProse.size())];
        text += " Infrastructure included ";
        text += indicators.pick(s, kind);
        text += " and ";
        text += indicators.pick(s, kind);
        text += ".\n";
      }
      break;
    case 1:
      text += "Hashes of the dropped files:\n";
      for (int line = 0; line < 12; ++line) {
        std::string value;
        do {
          value = indicators.pick(s, kind);
        } while (kind < 5 || kind > 7);
        text += value;
        text += '\n';
      }
      break;
    default:
      text += "| first seen | indicator | related | note |\n|---|---|---|---|\n";
      for (int line = 0; line < 10; ++line) {
        text += "| 2026-03-";
        text += std::to_string(10 + s.below(18));
        text += " | ";
        text += indicators.pick(s, kind);
        text += " | ";
        text += indicators.pick(s, kind);
        text += " | proxy |\n";
      }
      break;
  }
  text += '\n';
}

// Writes `mib` MiB of report text into `dir` as files of at most `file_mib` MiB.
void write_text(const fs::path& dir, std::size_t mib, std::size_t file_mib) {
  fs::create_directories(dir);
  const std::size_t total = mib << 20;
  // About one mention per 62 bytes; 8 % of them distinct.
  Indicators indicators(total / 62 * 8 / 100);
  Stream s(42);
  std::size_t written = 0;
  for (int file = 0; written < total; ++file) {
    const std::size_t size = std::min(file_mib << 20, total - written);
    std::string text;
    text.reserve(size + 4096);
    while (text.size() < size) append_section(text, s, indicators);
    text.resize(size);
    // Cut at the last line end, so no indicator is split between files.
    text.resize(text.rfind('\n') + 1);
    char name[32];
    std::snprintf(name, sizeof name, "report-%03d.txt", file);
    std::ofstream(dir / name, std::ios::binary) << text;
    written += size;
  }
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mb = 0;
  std::string last_error;
};

std::string last_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

// Runs the binary once in a fresh process, its output into files under `dir`.
Run run_once(const std::string& binary, const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Run run;
  pid_t pid;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    run.last_error = "cannot start " + binary;
    return run;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  run.seconds = std::chrono::duration<double>(t1 - t0).count();
  run.peak_mb = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
  auto seconds_of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) run.last_error = last_line(err);
  return run;
}

// The median time and peak memory of `runs` fresh runs; `prepare` runs before each.
template <typename Prepare>
Run measure(const std::string& binary, const std::vector<std::string>& args, const fs::path& dir,
            int runs, Prepare prepare) {
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) {
    prepare();
    all.push_back(run_once(binary, args, dir));
    if (!all.back().ok) return all.back();
  }
  auto by = [&](auto field) {
    std::vector<double> v;
    for (const auto& r : all) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Run median;
  median.ok = true;
  median.seconds = by(&Run::seconds);
  median.cpu_seconds = by(&Run::cpu_seconds);
  median.peak_mb = by(&Run::peak_mb);
  return median;
}

double file_mb(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<double>(size) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = (fs::read_symlink("/proc/self/exe").parent_path() / "tallyport").string();
  int runs = 3;
  std::size_t file_mib = 2;
  fs::path work;
  fs::path text_only;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--binary") {
      binary = value();
    } else if (arg == "--runs") {
      runs = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--file-mib") {
      file_mib = std::max<std::size_t>(1, std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--work") {
      work = value();
    } else if (arg == "--text-only") {
      text_only = value();
    } else {
      sizes.push_back(std::strtoul(arg.c_str(), nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {2, 4, 8, 32};
  if (!text_only.empty()) {
    write_text(text_only, sizes.front(), file_mib);
    return 0;
  }
  const bool own_work = work.empty();
  if (own_work) {
    std::string pattern = (fs::temp_directory_path() / "loop-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    work = pattern;
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("binary %s, %d fresh runs each (median), load average %.2f %.2f %.2f\n",
              binary.c_str(), runs, load[0], load[1], load[2]);
  // CPU seconds (user and system, all threads) show the work when other loads skew the clock;
  // the cost per MiB and its growth against the smallest size are taken from them.
  std::printf("%8s  %-16s %9s %9s %10s %9s  %s\n", "input", "command", "seconds", "cpu s",
              "peak MB", "cpu s/MiB", "growth");

  const char* names[] = {"scan", "decide --all", "export --all", "history record"};
  std::vector<std::array<double, 4>> per_mib;
  for (std::size_t mib : sizes) {
    const fs::path dir = work / (std::to_string(mib) + "mib");
    write_text(dir / "text", mib, file_mib);
    const std::string data = (dir / "data").string();
    const std::string review = (dir / "review.json").string();
    const std::string decided = (dir / "decided.json").string();
    auto nothing = [] {};
    auto fresh_history = [&] { fs::remove_all(dir / "history-data"); };
    const std::vector<std::vector<std::string>> commands = {
        {"--data-dir", data, "scan", (dir / "text").string(), "-o", review},
        {"--data-dir", data, "decide", review, "--all", "--decision", "keep", "--reason", "bench",
         "-o", decided},
        {"--data-dir", data, "export", decided, "--all", "--format", "csv", "-o",
         (dir / "export.csv").string()},
        {"--data-dir", (dir / "history-data").string(), "history", "record", decided}};
    std::array<double, 4> row{};
    bool failed = false;
    for (std::size_t c = 0; c < commands.size(); ++c) {
      if (failed) {
        std::printf("%5zu MiB  %-16s %9s\n", mib, names[c], "skipped");
        row[c] = 0;
        continue;
      }
      const Run r = c == 3 ? measure(binary, commands[c], dir, runs, fresh_history)
                           : measure(binary, commands[c], dir, runs, nothing);
      if (!r.ok) {
        std::printf("%5zu MiB  %-16s failed after %.2f s, peak %.0f MB: %s\n", mib, names[c],
                    r.seconds, r.peak_mb, r.last_error.c_str());
        failed = true;
        continue;
      }
      row[c] = r.cpu_seconds / static_cast<double>(mib);
      std::string growth;
      if (!per_mib.empty() && per_mib.front()[c] > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "x%.2f of linear", row[c] / per_mib.front()[c]);
        growth = text;
      }
      std::printf("%5zu MiB  %-16s %9.3f %9.3f %10.0f %9.4f  %s\n", mib, names[c], r.seconds,
                  r.cpu_seconds, r.peak_mb, row[c], growth.c_str());
      if (c == 0) std::printf("%5zu MiB  review file %.0f MB\n", mib, file_mb(review));
    }
    per_mib.push_back(row);
    std::fflush(stdout);
  }
  if (own_work) fs::remove_all(work);
  return 0;
}
