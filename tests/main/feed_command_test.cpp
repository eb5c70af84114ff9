// `feed pull` through the whole command line, in process, against a loopback HTTPS server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "main/fake_console.h"
#include "main/run.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ScriptedReply;

using tallyport::testing::read_file;

// Three stages share one server and one token file: a private token, then a readable one, then an
// output path that names the token itself. Each stage needs the token's mode set first.
TEST(FeedCommandIntegrationTest, PullPrintsItsResultAndFailuresGoToStandardError) {
  const tallyport::testing::ScratchDir dir("feed-command-test-");
  const fs::path root = dir.path();
  tallyport::testing::TestCertificateAuthority ca;
  tallyport::testing::TestHttpServer server(ca);
  // The empty indicator list is why the active, added, updated and removed counts are all 0 in the
  // expected result.
  server.route("GET", "/api/workflows/wf/feed/json",
               ScriptedReply(200, R"({"schema_version":1,"release_id":"r1","indicators":[]})",
                             {{"ETag", "\"e1\""}}));
  std::ofstream(root / "ca.pem") << ca.certificate_pem();
  std::ofstream(root / "token") << "secret-token\n";
  // The mode a new file gets depends on the umask, so 0600 is set explicitly; with read access for
  // others the first pull would print a warning and its error text would not be empty.
  fs::permissions(root / "token", fs::perms::owner_read | fs::perms::owner_write);

  // Builds a new console for each call, so the text returned belongs to that run alone; the files,
  // the server and its certificate authority are shared through the captures.
  auto pull = [&](const std::string& output) {
    testing::FakeConsole fake;
    testing::FakeEnvironment environment;
    std::vector<std::string> args = {"tallyport",
                                     "--data-dir",
                                     (root / "data").native(),
                                     "feed",
                                     "pull",
                                     "--server",
                                     server.origin(),
                                     "--workflow",
                                     "wf",
                                     "--token-file",
                                     (root / "token").native(),
                                     "-o",
                                     output,
                                     "--as-of",
                                     "2026-01-01T00:00:00Z",
                                     "--ca-certificate",
                                     (root / "ca.pem").native()};
    int status = run_program(args, environment, fake.console, base::system_clock(),
                             tallyport::testing::test_executor());
    return std::make_tuple(status, fake.out.text, fake.err.text);
  };
  const std::string output = (root / "snap.json").native();
  auto [status, out, err] = pull(output);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  // The digest is computed from the file on disk, so this also checks that the printed digest
  // describes the bytes really written.
  EXPECT_EQ(out, "{\n  \"release_id\": \"r1\",\n  \"output\": \"" + output +
                     "\",\n  \"digest\": \"" + base::sha256_hex(read_file(output)) +
                     "\",\n  \"cached\": false,\n  \"active\": 0,\n  \"added\": 0,\n"
                     "  \"updated\": 0,\n  \"removed\": 0\n}\n");
  // Feed pull needs no data directory.
  EXPECT_FALSE(fs::exists(root / "data"));

  // A token file that others may read is named on standard error; the pull goes on.
  const std::string shared_output = (root / "shared.json").native();
  // One extra bit at a time: 0600 with group read is 0640, and with others read it is 0604. Either
  // bit alone must be enough to cause the warning.
  for (const auto mode : {fs::perms::group_read, fs::perms::others_read}) {
    fs::permissions(root / "token", fs::perms::owner_read | fs::perms::owner_write | mode);
    auto [shared, shared_out, shared_err] = pull(shared_output);
    EXPECT_EQ(shared, 0);
    EXPECT_NE(shared_out, "");
    EXPECT_EQ(shared_err, "Warning: the token file " + (root / "token").native() + " has mode " +
                              (mode == fs::perms::group_read ? "0640" : "0604") +
                              ", open to other users; keep it owner-only (chmod 600)\n");
  }
  // Back to 0600, so that the refusal below is the only text on standard error.
  fs::permissions(root / "token", fs::perms::owner_read | fs::perms::owner_write);

  // The output is the token file the same command reads, which must be refused before anything is
  // printed to standard output.
  auto [refused, refused_out, refused_err] = pull((root / "token").native());
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(refused_out, "");
  EXPECT_EQ(refused_err,
            "Tallyport: Candidate output must not replace the previous applied snapshot or an "
            "input credential/certificate file\n");
}

}  // namespace
}  // namespace tallyport::main
