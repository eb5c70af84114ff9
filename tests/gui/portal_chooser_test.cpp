/*
 * Checks both ends of the desktop file chooser as plain text, without opening a dialog: the
 * arguments built for a portal call or for zenity, and the reading of the portal's monitored
 * output. The token ties the two together, since it goes out in the request and later picks the
 * answer out of responses meant for others. A last test calls the real chooser with no program to
 * run and expects the same failure from opening one file, opening several and saving.
 */
#include "gui/portal_chooser.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/file_dialogs.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using Paths = std::vector<std::filesystem::path>;

// The method name is argument 7 and the options dictionary is the last one, argument 10. The
// options are compared as whole strings, so their order and spacing count.
TEST(PortalChooserTest, RequestsCarryTheTokenTheKindAndTheFilter) {
  PortalRequest open{PortalRequest::Kind::open_files, std::nullopt, {}};
  std::vector<std::string> args = portal_call_args(open, "tallyport_00ff");
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[7], "org.freedesktop.portal.FileChooser.OpenFile");
  EXPECT_EQ(args[10], "{'handle_token': <'tallyport_00ff'>, 'modal': <true>, 'multiple': <true>}");

  // The quote in the name would end the single-quoted text early, so it must arrive with a
  // backslash before it.
  PortalRequest save{PortalRequest::Kind::save_file, FileFilter{"Publication bundle", "zip"},
                     "it's.zip"};
  args = portal_call_args(save, "t1");
  EXPECT_EQ(args[7], "org.freedesktop.portal.FileChooser.SaveFile");
  EXPECT_EQ(args[10],
            "{'handle_token': <'t1'>, 'modal': <true>, 'current_name': <'it\\'s.zip'>, "
            "'filters': <[('Publication bundle', [(uint32 0, '*.zip')])]>}");

  // One filter over two extensions, for the portal and for zenity.
  PortalRequest credential{
      PortalRequest::Kind::open_file, FileFilter{"Credential files", "json", {"txt"}}, {}};
  args = portal_call_args(credential, "t2");
  EXPECT_NE(args[10].find("'filters': <[('Credential files', [(uint32 0, '*.json'), (uint32 0, "
                          "'*.txt')])]>"),
            std::string::npos)
      << args[10];
  EXPECT_EQ(zenity_open_file_args(FileFilter{"Credential files", "json", {"txt"}}),
            (std::vector<std::string>{"--file-selection",
                                      "--file-filter=Credential files | *.json *.txt"}));
  // A file that is only ever created new is chosen without the offer to replace one.
  const FileFilter agent{"Tallyport agent credential", "json"};
  EXPECT_EQ(zenity_save_file_args("a.json", agent),
            (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                      "--filename=a.json",
                                      "--file-filter=Tallyport agent credential | *.json"}));
  // The only difference from the call above is the missing --confirm-overwrite.
  EXPECT_EQ(zenity_save_new_file_args("a.json", agent),
            (std::vector<std::string>{"--file-selection", "--save", "--filename=a.json",
                                      "--file-filter=Tallyport agent credential | *.json"}));
}

TEST(PortalChooserTest, TheResponseForOurTokenGivesThePathsOrTheDismissal) {
  // The monitor's heading and a response that carries another token: neither answers our request,
  // so the result is still pending and not an error.
  const std::string other =
      "Monitoring signals from all objects owned by org.freedesktop.portal.Desktop\n"
      "/org/freedesktop/portal/desktop/request/1_9/tallyport_other: "
      "org.freedesktop.portal.Request.Response (uint32 0, {'uris': <['file:///wrong']>})\n";
  auto pending = parse_portal_response(other, "tallyport_ours");
  ASSERT_OK(pending);
  EXPECT_TRUE(std::holds_alternative<PortalPending>(*pending));

  // The foreign response comes first, so a parser that took the first response it met would return
  // /wrong. The %20 in the URI must come back as a space.
  const std::string chosen =
      other +
      "/org/freedesktop/portal/desktop/request/1_9/tallyport_ours: "
      "org.freedesktop.portal.Request.Response (uint32 0, {'uris': <['file:///tmp/a%20b.txt', "
      "'file:///tmp/c.csv']>, 'choices': <@a(ss) []>})\n";
  auto answer = parse_portal_response(chosen, "tallyport_ours");
  ASSERT_OK(answer);
  EXPECT_EQ(std::get<std::optional<Paths>>(*answer), (Paths{"/tmp/a b.txt", "/tmp/c.csv"}));

  // Response code 1 is the user's cancel: a finished answer that holds no paths, distinct from
  // both pending and failed.
  auto dismissed = parse_portal_response(
      "/x/tallyport_ours: org.freedesktop.portal.Request.Response (uint32 1, @a{sv} {})\n",
      "tallyport_ours");
  ASSERT_OK(dismissed);
  EXPECT_EQ(std::get<std::optional<Paths>>(*dismissed), std::nullopt);

  // Response code 2, a URI that is not a file, and a list cut off before its closing quote all
  // give the same message.
  for (std::string_view broken :
       {"/x/t: org.freedesktop.portal.Request.Response (uint32 2, @a{sv} {})\n",
        "/x/t: org.freedesktop.portal.Request.Response (uint32 0, {'uris': <['https://x/']>})\n",
        "/x/t: org.freedesktop.portal.Request.Response (uint32 0, {'uris': <['file:///open)\n"}) {
    auto failed = parse_portal_response(broken, "t");
    ASSERT_FALSE(failed) << broken;
    EXPECT_EQ(failed.error().message(), "The desktop file chooser failed");
  }
}

// With neither gdbus nor zenity to run, every chooser fails with the notice the App shows.
TEST(PortalChooserIntegrationTest, WithoutPortalOrZenityEveryChooserFails) {
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  const char* saved = std::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", "/nonexistent-tallyport-bin", 1);
  std::shared_ptr<FileDialogs> dialogs = desktop_file_dialogs();
  auto file = dialogs->open_file(FileFilter{"Tallyport review", "json"});
  auto files = dialogs->open_files();
  auto saved_file = dialogs->save_file("indicators.csv", FileFilter{"csv", "csv"});
  ::setenv("PATH", path.c_str(), 1);
  // The checks wait until PATH is restored: a failed ASSERT returns at once and would otherwise
  // leave the later tests without their programs.
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), kNoFileChooser);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), kNoFileChooser);
  ASSERT_FALSE(saved_file);
  EXPECT_EQ(saved_file.error().message(), kNoFileChooser);
}

}  // namespace
}  // namespace tallyport::gui
