#include "server/store/backup.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/fs.h"
#include "base/interrupt.h"
#include "base/sqlite.h"
#include "base/temp_file.h"
#include "server/store/team_database.h"

namespace tallyport::server {

namespace {

constexpr int kPagesPerStep = 128;
constexpr std::chrono::milliseconds kPauseBetweenSteps{10};
// The copy and its journal are named after this process (".tmpbackup-PID.START-XXXXXX"), so
// the next backup can prove which leftovers a killed one left and remove just those.
constexpr std::string_view kTempPrefix = ".tmpbackup-";

}  // namespace

base::Status backup_team_database(const std::filesystem::path& data_directory,
                                  const std::filesystem::path& output) {
  struct stat existing {};
  if (::stat(output.c_str(), &existing) == 0) {
    return base::existing_output_error(output, "the backup");
  }
  // Opened read-only, a missing database gives only SQLite's "unable to open database file".
  const std::filesystem::path database = team_database_path(data_directory);
  if (::stat(database.c_str(), &existing) != 0 && errno == ENOENT) {
    return base::Error(fmt::format("The data directory {} holds no team database; give the "
                                   "team server's data directory with --data-dir.",
                                   base::path_text(data_directory)),
                       base::ErrorKind::not_found);
  }
  auto opened = base::SqliteConnection::open(
      database.string(), base::sqlite_open::kReadOnly | base::sqlite_open::kNoMutex);
  if (!opened) return std::move(opened).error().context("Open existing team database for backup");
  base::SqliteConnection source = std::move(opened).value();
  TP_TRY_STATUS(source.set_busy_timeout(std::chrono::milliseconds(kTeamBusyTimeoutMs)));

  std::filesystem::path directory = output.parent_path();
  if (directory.empty()) directory = ".";
  base::remove_leftover_temp_files(directory, kTempPrefix);
  TP_TRY_ASSIGN(base::TempFile temp,
                base::TempFile::create(directory, base::process_temp_prefix(kTempPrefix), ""));
  // SQLite keeps a rollback journal beside the copy while it writes; a signal removes it with
  // the copy.
  const std::filesystem::path journal = temp.path().string() + "-journal";
  const base::InterruptCleanup journal_cleanup = base::InterruptCleanup::file(journal);
  {
    TP_TRY_ASSIGN(
        base::SqliteConnection copy,
        base::SqliteConnection::open(temp.path().string(),
                                     base::sqlite_open::kReadWrite | base::sqlite_open::kNoMutex));
    // One read transaction for the whole copy: every step reads the same snapshot of the
    // write-ahead-logged database, so commits by the server neither restart the copy nor
    // wait for it.
    TP_TRY_ASSIGN(base::SqliteTransaction snapshot,
                  base::SqliteTransaction::begin(source, base::TransactionMode::deferred));
    TP_TRY_STATUS(source.query_int64("SELECT COUNT(*) FROM sqlite_schema"));
    TP_TRY_STATUS(base::copy_database(copy, source, kPagesPerStep, kPauseBetweenSteps));
    TP_TRY_STATUS(snapshot.commit());
  }
  TP_TRY_STATUS(temp.sync());
  return temp.persist_no_replace(output);
}

}  // namespace tallyport::server
