/*
 * Opens data directories on the real file system and checks what is on disk afterwards: the folder
 * layout, the modes, the lock file and the removal of leftover temporary files. The fixture gives
 * each test a scratch folder of its own, and the tests open a directory in it and keep the
 * returned handle in a local variable. That handle holds the lock while it lives, so its scope
 * decides whether a further open is refused. The last tests use an open store to build document
 * paths and to list documents. Error texts are compared whole, with Linux error numbers.
 */
#include "service/data_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;

// Error 11 is EAGAIN on Linux, which flock reports when LOCK_NB is set and another open file
// description holds the lock.
const std::string kBusy =
    "This data directory is already open in another Tallyport process. Close it or choose "
    "--data-dir: Resource temporarily unavailable (os error 11)";

// A failed stat gives 0, which matches neither 0700 nor 0755, so a missing path fails the
// comparison. The mask drops the file type but keeps the set-ID and sticky bits, so a stray one of
// those shows up too.
mode_t stat_mode(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class DataDirectoryIntegrationTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }
  tallyport::testing::ScratchDir dir_{"tallyport-datadir-test-"};
};

TEST_F(DataDirectoryIntegrationTest, OpeningCreatesPrivateLayout) {
  // Neither "a" nor "a/b" exists yet, so opening has to create the parents as well.
  const fs::path path = at("a/b/data");
  auto store = open_store(path);
  ASSERT_OK(store);
  EXPECT_EQ(store->path(), path);
  EXPECT_EQ(stat_mode(path), 0700u);
  EXPECT_TRUE(fs::is_regular_file(path / ".tallyport.lock"));
  EXPECT_EQ(fs::file_size(path / ".tallyport.lock"), 0u);
  EXPECT_TRUE(fs::is_directory(path / "cases"));
  EXPECT_TRUE(fs::is_directory(path / "profiles"));
}

// Only folders that are, or are about to become, data directories are made private; any other
// existing folder keeps its mode.
TEST_F(DataDirectoryIntegrationTest, TightensOnlyDataDirectoriesAndEmptyFolders) {
  struct Case {
    const char* name;
    const char* existing_file;  // nullptr: the folder is empty
    mode_t expected;
  };
  // The empty folder is about to become a data directory, and the lock file marks one that already
  // is. "home" holds only a foreign file, so it opens as well but keeps 0755.
  const Case cases[] = {
      {"empty", nullptr, 0700},
      {"earlier-store", ".tallyport.lock", 0700},
      {"home", "notes.txt", 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = at(c.name);
    fs::create_directory(path);
    // The mode is set explicitly because create_directory is subject to the umask. Starting from
    // 0755 means that 0700 can only come from the opening.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    // Writing an empty string still creates the file, and the temporary stream closes it at the
    // end of the statement, before the directory is opened.
    if (c.existing_file != nullptr) std::ofstream(path / c.existing_file) << "";
    auto store = open_data_directory(path);
    ASSERT_OK(store);
    EXPECT_EQ(stat_mode(path), c.expected);
  }
}

TEST_F(DataDirectoryIntegrationTest, RegularFileInTheWayFails) {
  std::ofstream(at("file")) << "x";
  EXPECT_EQ(ErrorText(open_data_directory(at("file"))),
            "Create data directory " + at("file").string() + ": File exists (os error 17)");

  // A file named "cases" fails after the lock was taken, and the lock is released again.
  fs::create_directory(at("data"));
  std::ofstream(at("data") / "cases") << "x";
  EXPECT_EQ(ErrorText(open_data_directory(at("data"))),
            "Create " + (at("data") / "cases").string() + ": File exists (os error 17)");
  // A flock lock belongs to the open file description, so this separate descriptor would conflict
  // with a lock still held by this same process. LOCK_NB turns such a conflict into a failed check
  // instead of a hang.
  int fd = ::open((at("data") / ".tallyport.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(DataDirectoryIntegrationTest, LockFileThatCannotBeOpenedIsNamed) {
  // This makes a directory under the lock file's own name. Opening a directory for writing fails
  // with EISDIR, which is error 21.
  fs::create_directories(at("data") / ".tallyport.lock");
  EXPECT_EQ(ErrorText(open_data_directory(at("data"))),
            "Open " + (at("data") / ".tallyport.lock").string() + ": Is a directory (os error 21)");
}

// A disk with room for files (this one) that reported itself full lacked bytes; other failures
// pass as they are. The disk without inodes is tried on a small file system of its own, through
// the program (tests/main).
TEST_F(DataDirectoryIntegrationTest, AFullDiskIsNamedWithWhatToFreeAndWhatToDoThen) {
  // Neither this folder nor its parent is created, so the shortage check at the end has to give an
  // answer for a path that does not exist.
  const fs::path data = at("data") / "below";
  // ENOSPC is recognised beneath an added context, and the advice goes in front while the original
  // text stays behind it. EACCES below comes back without advice.
  EXPECT_EQ(tallyport::testing::describe_error(with_full_disk_advice(
                base::os_error(ENOSPC).context("Create data directory x"), data, "try again")),
            "The disk that holds the data directory " + data.string() +
                " is full; free space on it (old backups, logs or other large files there) and "
                "try again: Create data directory x: No space left on device (os error 28)");
  EXPECT_EQ(tallyport::testing::describe_error(
                with_full_disk_advice(base::os_error(EACCES), data, "try again")),
            "Permission denied (os error 13)");
  EXPECT_EQ(base::disk_shortage(data), base::DiskShortage::none);
}

TEST_F(DataDirectoryIntegrationTest, StaleWriterTemporaryFilesAreRemovedWhenOpened) {
  const fs::path path = at("data");
  // Under the lock even a name of a process still running is a leftover: none writes here.
  const std::vector<std::string> stale = {".tmpAb3dE9", ".tmp000000",
                                          ".tmptallyport-4294967295.1-Ab3dE9",
                                          base::staged_file_prefix() + "Ab3dE9"};
  // Each near miss breaks one part of the pattern: five or seven characters instead of six, a
  // hyphen among them, text before ".tmp", a short ending after the numbers, or a letter where a
  // number belongs.
  const std::vector<std::string> kept = {"a.json",
                                         ".tmpAb3dE",
                                         ".tmpAb3dE9x",
                                         ".tmpAb-dE9",
                                         "x.tmpAb3dE9",
                                         ".tmptallyport-1.2-Ab3dE",
                                         ".tmptallyport-x.2-Ab3dE9"};
  for (const char* folder : {"cases", "profiles"}) {
    fs::create_directories(path / folder);
    for (const auto& name : stale) std::ofstream(path / folder / name) << "half a document";
    for (const auto& name : kept) std::ofstream(path / folder / name) << "kept";
    // "Folder" and "Linkto" have six letters, so both names fit the leftover pattern. They stay
    // because one is a directory and the other a symbolic link, not regular files.
    fs::create_directory(path / folder / ".tmpFolder");
    fs::create_symlink(path / folder / "a.json", path / folder / ".tmpLinkto");
  }
  ASSERT_OK(open_data_directory(path));
  for (const char* folder : {"cases", "profiles"}) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path / folder)) {
      left.push_back(entry.path().filename());
    }
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".tmpFolder", ".tmpLinkto"});
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::ranges::sort(left);
    std::ranges::sort(expected);
    EXPECT_EQ(left, expected) << folder;
  }
}

TEST_F(DataDirectoryIntegrationTest, SecondOpenInSameProcessIsRefused) {
  const fs::path path = at("data");
  {
    auto first = open_data_directory(path);
    ASSERT_OK(first);
    // The second open gets its own file description, so flock refuses it even within one process,
    // and the message is the same as for another process.
    EXPECT_EQ(ErrorText(open_data_directory(path)), kBusy);
    // Moving the handle keeps the lock.
    DataDirectory moved = std::move(first).value();
    // The moved-from result is still in scope here. If moving had released the lock or left it
    // behind, this open would succeed or the lock would end with the wrong object.
    EXPECT_EQ(ErrorText(open_data_directory(path)), kBusy);
  }
  // Both handles are gone after the block, so the lock is free again. The lock file itself stays;
  // only the lock on it ends.
  EXPECT_OK(open_data_directory(path));
  EXPECT_TRUE(fs::exists(path / ".tallyport.lock"));
}

TEST_F(DataDirectoryIntegrationTest, SecondOpenFromAnotherProcessIsRefused) {
  const fs::path path = at("data");
  auto first = open_data_directory(path);
  ASSERT_OK(first);

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // The child inherits the parent's locked descriptor, but its own attempt opens the lock file
  // anew and so meets the lock as an unrelated process would.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports its error text through the pipe and leaves without running any of the
    // parent's exit handlers.
    std::string text = ErrorText(open_data_directory(path));
    ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its write end, so read returns 0 once the child has exited. With that
  // end left open, the loop would wait forever.
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(text, kBusy);
}

// Programs started later must not inherit the descriptor, or they would keep the lock.
TEST_F(DataDirectoryIntegrationTest, LockDescriptorIsCloseOnExec) {
  auto store = open_data_directory(at("data"));
  ASSERT_OK(store);
  // The links in /proc/self/fd show resolved paths, so the expected path must be resolved too, or
  // a scratch folder reached through a link would never match.
  const fs::path lock = fs::canonical(at("data") / ".tallyport.lock");
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error code overload lets an entry that cannot be read be skipped instead of ending the
    // test with an exception.
    fs::path target = fs::read_symlink(entry.path(), error);
    if (error || target != lock) continue;
    ++found;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  // Without this count the test would pass when no descriptor matched and the flag was never
  // looked at.
  EXPECT_EQ(found, 1);
}

TEST_F(DataDirectoryIntegrationTest, DocumentPathsCheckTheIdentifier) {
  auto store = open_data_directory(dir_.path());
  ASSERT_OK(store);
  // The accepted characters are shown by "A-9_z", and the lengths 1 and 100 are the two ends of
  // the range.
  const std::string valid[] = {"a", "A-9_z", std::string(100, 'x')};
  for (const std::string& id : valid) {
    // A refused identifier becomes an empty path here, which fails the comparison instead of
    // reading a missing value.
    EXPECT_EQ(case_document_path(*store, id).value_or(""), dir_.path() / "cases" / (id + ".json"));
    EXPECT_EQ(profile_document_path(*store, id).value_or(""),
              dir_.path() / "profiles" / (id + ".json"));
  }
  // The list covers length 0 and 101, then a dot, a slash, a space and a non-ASCII letter. A slash
  // would let an identifier name a file in another folder.
  const std::string invalid[] = {"", std::string(101, 'x'), "a.b", "a/b", "a b", "caf\xC3\xA9"};
  for (const std::string& id : invalid) {
    EXPECT_EQ(ErrorText(case_document_path(*store, id)), "Invalid document ID") << id;
    EXPECT_FALSE(is_valid_document_id(id)) << id;
  }
}

TEST_F(DataDirectoryIntegrationTest, ListsRegularJsonFilesInByteOrder) {
  auto store = open_data_directory(at("data"));
  ASSERT_OK(store);
  const fs::path cases = at("data") / "cases";
  for (const char* name : {"b.json", "a.json", "notes.txt", ".json", "c.JSON", "a-b.json",
                           "ab.json", "a.json.bak", "plain"}) {
    std::ofstream(cases / name) << "{}";
  }
  // These two names end in ".json" but belong to a directory and a link, so the listing leaves
  // them out.
  fs::create_directory(cases / "x.json");
  fs::create_symlink(cases / "a.json", cases / "l.json");
  auto listed = list_document_files(*store, "cases");
  ASSERT_OK(listed);
  // Byte order puts "-" (0x2D) before "." (0x2E) before "b" (0x62), hence "a-b.json", "a.json",
  // "ab.json". A locale's collation could order them differently.
  EXPECT_EQ(*listed, (std::vector<fs::path>{cases / "a-b.json", cases / "a.json", cases / "ab.json",
                                            cases / "b.json"}));

  auto profiles = list_document_files(*store, "profiles");
  ASSERT_OK(profiles);
  EXPECT_TRUE(profiles->empty());
  // The folder name must match exactly, including its case.
  EXPECT_EQ(ErrorText(list_document_files(*store, "Cases")), "Unknown data directory");

  // A folder that vanished under an open store is reported as an error, unlike the empty folder
  // above, which gives an empty list.
  fs::remove(at("data") / "profiles");
  EXPECT_EQ(ErrorText(list_document_files(*store, "profiles")),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tallyport::service
