/*
 * Runs small shell scripts as child processes and checks how a run ends, what it writes and what
 * it leaves behind. The fixture writes scripts into a scratch directory that is also the search
 * path, so a test names its tool without a path. Tests that need just the result call run_process;
 * those that need the pid spawn a ChildProcess, then wait on it or drop it. Leftover processes are
 * looked for with signal 0 or in /proc.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tallyport::testing::ErrorText;

class ProcessIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override { spawn_.search_path = dir_.path().string(); }
  // A fake tool on the test PATH.
  void tool(const std::string& name, const std::string& script) {
    fs::path path = dir_.path() / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  tallyport::testing::ScratchDir dir_{"tallyport-process-test-"};
  SpawnOptions spawn_;
  WaitLimits limits_;
};

TEST_F(ProcessIntegrationTest, ArgumentsReachTheToolVerbatim) {
  // printf repeats its format for each argument, so the empty third argument shows up as the
  // second of the two closing bars.
  tool("echoargs", "printf '%s|' \"$@\"");
  spawn_.stdout_path = dir_.path() / "out";
  auto outcome = run_process("echoargs", {"a b", "$(touch pwned); *", ""}, spawn_, limits_);
  ASSERT_OK(outcome);
  EXPECT_TRUE(outcome->succeeded());
  EXPECT_EQ(read(dir_.path() / "out"), "a b|$(touch pwned); *||");
  EXPECT_FALSE(fs::exists("pwned"));
  struct stat info;
  ASSERT_EQ(::stat((dir_.path() / "out").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ProcessIntegrationTest, ExitStatusAndSignal) {
  tool("fail", "echo partial; exit 1");
  // $$ is the shell's own pid, so the direct child dies by the signal; a shell reports a signalled
  // child of its own as an ordinary exit status.
  tool("crash", "kill -SEGV $$");
  auto failed = run_process("fail", {}, spawn_, limits_);
  ASSERT_OK(failed);
  EXPECT_EQ(failed->end, ProcessOutcome::End::exited);
  EXPECT_EQ(failed->code, 1);
  auto crashed = run_process("crash", {}, spawn_, limits_);
  ASSERT_OK(crashed);
  EXPECT_EQ(crashed->end, ProcessOutcome::End::signalled);
  EXPECT_EQ(crashed->code, SIGSEGV);
}

TEST_F(ProcessIntegrationTest, MissingProgramFailsToStart) {
  EXPECT_EQ(ErrorText(run_process("no-such-tool", {}, spawn_, limits_)),
            "No such file or directory (os error 2)");
  SpawnOptions caller_path;  // posix_spawnp's own search of the caller's PATH
  EXPECT_EQ(ErrorText(run_process("tallyport-no-such-tool", {}, caller_path, limits_)),
            "No such file or directory (os error 2)");
}

TEST_F(ProcessIntegrationTest, DeadlineKillsAndReaps) {
  tool("slow", "exec sleep 30");
  limits_.deadline = 150ms;
  auto child = ChildProcess::spawn("slow", {}, spawn_);
  ASSERT_OK(child);
  pid_t pid = child->pid();
  auto start = std::chrono::steady_clock::now();
  auto outcome = child->wait(limits_);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_OK(outcome);
  EXPECT_EQ(outcome->end, ProcessOutcome::End::limit_exceeded);
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  // Signal 0 delivers nothing but still finds a zombie, so ESRCH shows the child was waited for as
  // well as killed.
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped: the pid is gone
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ProcessIntegrationTest, OutputCapKills) {
  // Writes 904 bytes past the 4096 cap, then stays alive, so an early end comes from the cap and
  // not from the tool exiting.
  tool("chatty", "head -c 5000 /dev/zero; exec sleep 30");
  spawn_.stdout_path = dir_.path() / "out";
  limits_.output_cap = 4096;
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_process("chatty", {}, spawn_, limits_);
  ASSERT_OK(outcome);
  EXPECT_EQ(outcome->end, ProcessOutcome::End::limit_exceeded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ProcessIntegrationTest, OnlyStandardDescriptorsAreInherited) {
  // A descriptor deliberately left inheritable, as a careless open elsewhere would.
  int leaked = ::open(dir_.path().c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec clear on the copy, and the fixed number 50 lets the script ask for
  // it.
  ASSERT_EQ(::dup2(leaked, 50), 50);
  tool("fds", "for fd in 0 1 2 50; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done");
  spawn_.stdout_path = dir_.path() / "out";
  auto outcome = run_process("fds", {}, spawn_, limits_);
  ::close(50);
  ::close(leaked);
  ASSERT_OK(outcome);
  EXPECT_EQ(read(dir_.path() / "out"), "0 1 2 ");
}

TEST_F(ProcessIntegrationTest, DroppingARunningChildKillsIt) {
  tool("slow", "exec sleep 30");
  pid_t pid;
  {
    auto child = ChildProcess::spawn("slow", {}, spawn_);
    ASSERT_OK(child);
    pid = child->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
}

// The processes of group `group` still present (zombies included), from /proc.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    std::getline(in, line);
    // Fields after the parenthesised name: state, ppid, pgrp.
    const std::size_t close = line.rfind(')');
    // A process that ended after the listing can leave an empty line, which has no parenthesis and
    // is skipped.
    if (close == std::string::npos) continue;
    // Cutting at the last parenthesis keeps odd names out of the fields: "7 (a) b) S 1 7" leaves "
    // S 1 7", so pgrp is 7.
    std::istringstream rest(line.substr(close + 1));
    char state;
    pid_t parent, pgrp;
    if (rest >> state >> parent >> pgrp && pgrp == group) members.push_back(std::stoi(name));
  }
  return members;
}

TEST_F(ProcessIntegrationTest, NothingTheToolStartedOutlivesTheRun) {
  struct Case {
    const char* what;
    const char* script;
    ProcessOutcome::End end;
    std::chrono::milliseconds deadline;
  };
  const Case cases[] = {
      // A wrapper that waits on its own child past the limit.
      {"timed out", "sleep 60 &\nwait", ProcessOutcome::End::limit_exceeded, 300ms},
      // A wrapper that returns and leaves its child behind, well before a limit that a loaded
      // machine cannot reach.
      {"exited", "sleep 60 &\nexit 0", ProcessOutcome::End::exited, 30s},
  };
  for (const Case& c : cases) {
    limits_.deadline = c.deadline;
    tool("pdftotext", c.script);
    auto child = ChildProcess::spawn("pdftotext", {}, spawn_);
    ASSERT_OK(child);
    // The group is looked up by the child's pid. A background job of a non-interactive shell stays
    // in the shell's group, so a surviving sleep would be found there even after the shell has
    // exited.
    const pid_t group = child->pid();
    auto outcome = child->wait(limits_);
    ASSERT_OK(outcome);
    EXPECT_EQ(outcome->end, c.end) << c.what;
    // A killed grandchild is reaped by init, which may take a moment.
    auto left = group_members(group);
    // Polls for about 2 s at most (100 times 20 ms), far less than the 60 s sleep, so a sleep that
    // merely ran out cannot pass for a killed one.
    for (int i = 0; i < 100 && !left.empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      left = group_members(group);
    }
    EXPECT_TRUE(left.empty()) << c.what << ": " << left.size() << " left";
  }
}

}  // namespace
}  // namespace tallyport::base
