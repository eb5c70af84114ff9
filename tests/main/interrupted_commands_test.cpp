// Every command that writes a file, stopped by a signal while its temporary file is being
// written: the file is gone afterwards and the target is as it was; and what a killed run left
// (which no handler could remove) is removed by the next run that writes there.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/interrupt.h"
#include "deployment/deployment.h"
#include "main/binary_runner.h"
#include "support/feed_snapshot.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "workflow/records/documents.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::parse_json_text;
using tallyport::testing::read_file;
using tallyport::testing::write_file;
using testing::ProgramRun;

// Looks at the folder's direct entries only. The folder must exist, since the iterator throws on a
// missing one.
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with(".tmp")) found.push_back(entry.path());
  }
  return found;
}

// A missing file gives nullopt and an empty one an empty string, so comparing two results also
// notices a target that was created or removed in between.
std::optional<std::string> contents(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

// WNOWAIT leaves the child unreaped, so whoever started it can still collect its exit status. With
// WNOHANG the call also returns 0 when the child is still running; si_pid then stays 0 from the
// zeroed structure, which is why both are tested.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Watches `folder` for the program's temporary file; once one is created the program is stopped,
// and if the file is still there (not yet moved into place) it is sent `signal` and let go.
// `caught` tells whether that happened before the program ended.
class SignalWhileStaging {
 public:
  // The watch starts here, so the object must be made before the program is started, and the
  // folder must already exist.
  SignalWhileStaging(const fs::path& folder, int signal)
      : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), folder_(folder), signal_(signal) {
    ::inotify_add_watch(inotify_, folder.c_str(), IN_CREATE);
  }
  ~SignalWhileStaging() { ::close(inotify_); }
  // A copy would close the same descriptor a second time.
  SignalWhileStaging(const SignalWhileStaging&) = delete;
  SignalWhileStaging& operator=(const SignalWhileStaging&) = delete;

  // Called with the program's id while it runs. It returns once the signal was sent, the program
  // has ended or the deadline has passed; staged tells the first case from the others.
  void operator()(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd watch{inotify_, POLLIN, 0};
      // Waiting in steps of 10 ms lets the loop notice a program that ended without creating a
      // file, instead of sitting until the deadline.
      if (::poll(&watch, 1, 10) <= 0) {
        if (has_ended(pid)) return;
        continue;
      }
      // The records are read in place through a cast, so the buffer needs the alignment of
      // inotify_event.
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: a fixed header followed by len bytes of name. Moving on before
        // the checks means that continue goes to the next record.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || !std::string_view(event->name).starts_with(".tmp")) continue;
        ::kill(pid, SIGSTOP);
        // SIGSTOP takes effect some time after kill returns, so the stop is waited for. WEXITED
        // also ends the wait if the program finished first, and WNOWAIT leaves that result for the
        // runner to collect.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
        if (info.si_code != CLD_STOPPED) return;
        // The stopped program can neither rename nor remove the file, so what is found here still
        // holds when the signal is sent. If the file has already been moved, the program is
        // resumed and the watch goes on.
        if (fs::exists(folder_ / event->name)) {
          // A catchable signal sent to a stopped process stays pending until SIGCONT, so it is
          // delivered as the program resumes, with the temporary file still in place.
          staged = folder_ / event->name;
          ::kill(pid, signal_);
          ::kill(pid, SIGCONT);
          return;
        }
        ::kill(pid, SIGCONT);
      }
    }
  }

  // Set only if the signal was sent while the file existed; the tests require it before they judge
  // the cleanup.
  std::optional<fs::path> staged;

 private:
  int inotify_;
  fs::path folder_;
  int signal_;
};

class InterruptedCommandsIntegrationTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp_.path(); }

  testing::ProgramSetup setup() const { return testing::in_home(home().native()); }
  ProgramRun tp(const std::vector<std::string>& args) const {
    return testing::run_tallyport(args, setup());
  }

  tallyport::testing::ScratchDir temp_{"interrupted-test-"};
};

// Large enough that each write takes a while: 20,000 indicators, a review of about 23 MB.
constexpr int kLines = 10'000;

TEST_F(InterruptedCommandsIntegrationTest, EveryCommandRemovesItsTemporaryFiles) {
  // These exist beforehand because a watch can only be placed on an existing folder.
  for (const char* folder : {"out", "rev", "exp", "wfo", "wfd", "pub", "lk", "rc"}) {
    fs::create_directories(home() / folder);
  }
  std::string evidence, feed = "type,indicator\n";
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    evidence += "beacon to host-" + n + ".badcorp.net from 10.0." + std::to_string(i / 256 % 256) +
                "." + std::to_string(i % 256) + "\n";
    feed += "domain,host-" + n + ".badcorp.net\n";
  }
  write_file(home() / "big.txt", evidence);
  write_file(home() / "feed.csv", feed);
  const std::string counts =
      "20000 candidates · 0 kept · 0 excluded · 20000 need review · 0 "
      "import diagnostics\n";

  // The review, the case and the workflow runs the commands below work on.
  ProgramRun run = tp({"scan", "big.txt", "-o", "rev/review.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = tp({"case", "create", "Big"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string case_id = run.out.substr(0, run.out.find('\n'));
  run = tp({"workflow", "init", "--id", "wf", "--name", "Daily", "--client", "acme", "-o",
            "wf.json", "--local-publication"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> prepare = {"workflow", "prepare", "--workflow",
                                            "wf.json",  "--input", "feed=feed.csv"};
  std::vector<std::string> args = prepare;
  args.insert(args.end(), {"-o", "wfd/run.json"});
  // Prepare ends with 3, not 0, on this undecided feed; the run file it wrote is what the next
  // command decides.
  ASSERT_EQ(tp(args).status, 3);
  ASSERT_EQ(tp({"workflow", "decide", "wfd/run.json", "--all", "--decision", "keep", "--reason",
                "seen", "-o", "decided.json"})
                .status,
            0);
  run = tp({"workflow", "validate", "decided.json"});
  ASSERT_EQ(run.status, 0) << run.out;
  // Publish is given this digest as the one it must expect, so it has to come from the same
  // decided.json.
  const std::string candidate = parse_json_text(run.out).find("candidate_digest")->as_string();

  // A plan whose lookup file is large, sealed as the planner seals a plan.
  write_file(home() / "lk/lookup.csv", "old.example,domain\n");
  write_file(home() / "snapshot.json",
             workflow::document_text(tallyport::testing::three_indicator_snapshot()));
  ASSERT_EQ(tp({"deploy", "plan", "--snapshot", "snapshot.json", "--target", "splunk",
                "--destination", "lk/lookup.csv", "-o", "small-plan.json"})
                .status,
            0);
  auto plan = workflow::parse_deployment_plan(read_file(home() / "small-plan.json"));
  ASSERT_TRUE(plan.has_value());
  // The planned content is replaced by at least 16 MiB (16 << 20 bytes), enough for the write to
  // be caught under way.
  plan->new_content.clear();
  for (int i = 0; plan->new_content.size() < (16 << 20); ++i) {
    plan->new_content += "host-" + std::to_string(i) + ".badcorp.net,domain\n";
  }
  // The content hash is renewed before the approval digest, so that the digest is taken over the
  // plan as it will be written.
  plan->proposed_sha256 = base::sha256_hex(plan->new_content);
  plan->approval_digest = *deployment::deployment_approval_digest(*plan);
  write_file(home() / "plan.json", workflow::deployment_plan_text(*plan));

  const fs::path cases = home() / ".local/share/tallyport/cases";
  const struct {
    const char* family;
    std::vector<std::string> args;
    fs::path folder;         // where its temporary file is written
    fs::path target;         // the file it writes
    std::string err_before;  // what it prints before it writes
    int status;              // of a whole run
  } families[] = {
      {"scan", {"scan", "big.txt", "-o", "out/review.json"}, "out", "out/review.json", counts, 0},
      {"decide",
       {"decide", "rev/review.json", "--all", "--decision", "keep", "--reason", "seen"},
       "rev",
       "rev/review.json",
       "",
       0},
      {"export",
       {"export", "rev/review.json", "--all", "--format", "json", "-o", "exp/review.json"},
       "exp",
       "exp/review.json",
       "",
       0},
      {"workflow prepare", {}, "wfo", "wfo/run.json", "", 3},
      {"workflow decide",
       {"workflow", "decide", "wfd/run.json", "--all", "--decision", "exclude", "--reason", "no"},
       "wfd",
       "wfd/run.json",
       "",
       0},
      {"workflow publish",
       {"workflow", "publish", "decided.json", "--expected-digest", candidate, "-o",
        "pub/release.zip"},
       "pub",
       "pub/release.zip",
       "",
       0},
      {"case save-review",
       {"case", "save-review", case_id, "rev/review.json"},
       cases,
       cases / (case_id + ".json"),
       "",
       0},
      {"deploy apply",
       {"deploy", "apply", "--plan", "plan.json", "--confirm", plan->approval_digest, "--receipt",
        "rc/receipt.json"},
       "lk",
       "lk/lookup.csv",
       "",
       0},
  };
  // Iterates by copy, because the prepare entry has no arguments in the table and gets them filled
  // in here.
  for (auto family : families) {
    SCOPED_TRACE(family.family);
    if (family.args.empty()) {
      family.args = prepare;
      family.args.insert(family.args.end(), {"-o", "wfo/run.json"});
    }
    const fs::path folder = home() / family.folder;
    const fs::path target = home() / family.target;
    // Deploy apply also writes a receipt into rc, so that folder is checked along with the
    // command's own.
    const auto no_temporary_file = [&] {
      EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
      EXPECT_EQ(temporary_files(home() / "rc"), std::vector<std::string>{});
    };
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(signal);
      // Read anew in each round. For a command that creates its target this is nullopt, and the
      // comparison below then requires that no target has appeared.
      const std::optional<std::string> before = contents(target);
      SignalWhileStaging stop(folder, signal);
      testing::ProgramSetup stopped = setup();
      // Captures the watcher by reference: it cannot be copied, and staged is read from it after
      // the run.
      stopped.while_running = [&](pid_t pid) { stop(pid); };
      run = testing::run_tallyport(family.args, stopped);
      ASSERT_TRUE(stop.staged) << "the command ended before its temporary file was seen: "
                               << run.status << " " << run.err;
      // The shell's convention for a signal: 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
      EXPECT_EQ(run.status, 128 + signal);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err,
                family.err_before + "Tallyport: " + base::interruption_message(signal) + "\n");
      EXPECT_FALSE(fs::exists(*stop.staged));
      no_temporary_file();
      // Comparing inside EXPECT_TRUE keeps megabytes of contents out of a failure message.
      EXPECT_TRUE(contents(target) == before) << "the target is as it was";
    }

    // Killed, the run leaves its file; the next run that writes there removes it.
    SignalWhileStaging kill(folder, SIGKILL);
    // SIGKILL cannot be handled, so unlike the rounds above the file must still be there
    // afterwards, under a name that is_staged_file_name recognises.
    testing::ProgramSetup killed = setup();
    killed.while_running = [&](pid_t pid) { kill(pid); };
    EXPECT_EQ(testing::run_tallyport(family.args, killed).status, 128 + SIGKILL);
    ASSERT_TRUE(kill.staged);
    EXPECT_TRUE(fs::exists(*kill.staged));
    EXPECT_TRUE(base::is_staged_file_name(kill.staged->filename().native()));
    run = tp(family.args);
    // This uninterrupted run must both succeed with the command's usual status and remove the file
    // the killed one left.
    EXPECT_EQ(run.status, family.status) << run.err << run.out.substr(0, 400);
    EXPECT_FALSE(fs::exists(*kill.staged));
    no_temporary_file();
  }
}

}  // namespace
}  // namespace tallyport::main
