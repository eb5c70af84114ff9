// The real Secret Service store: the test runs itself again inside a private D-Bus session with
// GNOME Keyring, whose login keyring lives in a scratch home.

#include "gui/team/accounts/secret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/team_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

constexpr char kChildFlag[] = "TALLYPORT_KEYRING_CHILD";

void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(error, nullptr);
}

// The daemon answers `--unlock` before the login keyring it creates is unlocked on the bus; on a
// busy machine the child can get there first. Asks the bus itself (libsecret would keep the first
// answer it had) until the default collection reads unlocked.
bool default_collection_unlocked_within(std::chrono::seconds limit) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  bool unlocked = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!unlocked && std::chrono::steady_clock::now() < deadline) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      unlocked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(value) == FALSE;
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    if (!unlocked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(bus);
  return unlocked;
}

// Runs only inside the session the test below starts.
TEST(SecretStoreKeyringChildHalf, TokensLiveInTheKeyring) {
  if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "runs inside the keyring session";
  ASSERT_TRUE(default_collection_unlocked_within(std::chrono::seconds(30)));
  auto store = system_secret_store();
  ASSERT_OK(store->check_available());
  const std::string token = testing::team_token('7');
  ASSERT_OK(store->store("https://team.example", "u1", token));
  ASSERT_OK(store->store("https://team.example", "u2", testing::team_token('8')));
  auto found = store->lookup("https://team.example", "u1");
  ASSERT_OK(found);
  EXPECT_EQ(*found, token);
  ASSERT_OK(store->remove("https://team.example", "u2"));
  ASSERT_OK(store->remove("https://team.example", "u2"));  // already gone
  EXPECT_EQ(*store->lookup("https://team.example", "u2"), std::nullopt);

  // The sign-ins file and the keyring together, across a restart.
  tallyport::testing::ScratchDir data("keyring-data");
  TeamServices services;
  services.secrets = store;
  TeamState state = new_team_state(data.path(), services);
  state.session.saved_signins = {
      Account{"http://127.0.0.1:4783", "u3", "Ana", "admin", token, true}};
  ASSERT_TRUE(save_signins(state)) << state.status_text;
  std::ifstream in(data / "team-signins.json");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text.find(token), std::string::npos);
  TeamState again = new_team_state(data.path(), services);
  ASSERT_EQ(again.session.saved_signins.size(), 1u);
  EXPECT_EQ(again.session.saved_signins[0].token, token);

  // A locked keyring is reported, never unlocked behind the user's back: the record stays,
  // waiting for its token.
  lock_default_collection();
  auto locked = store->check_available();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().to_string(),
            "The system keyring is locked. Unlock it and try again; nothing was changed.");
  TeamState waiting = new_team_state(data.path(), services);
  ASSERT_EQ(waiting.session.saved_signins.size(), 1u);
  EXPECT_TRUE(signin_needs_token(waiting, waiting.session.saved_signins[0]));
}

TEST(SecretStoreKeyringTest, RunsAgainstGnomeKeyringIntegration) {
  if (std::getenv(kChildFlag) != nullptr) GTEST_SKIP();
  tallyport::testing::ScratchDir home("keyring-home");
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  setenv(kChildFlag, "1", 1);
  // The keyring is unlocked with a password on standard input, which creates the login
  // keyring as the default collection. GLib's type system keeps what it registers until the
  // process ends, which a leak checker would report in the child.
  const std::string script =
      "printf tallyport | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec \"$0\" "
      "--gtest_filter=SecretStoreKeyringChildHalf.TokensLiveInTheKeyring";
  base::SpawnOptions options;
  options.stdout_path = home / "child.txt";
  base::WaitLimits limits;
  limits.deadline = std::chrono::seconds(120);
  auto outcome = base::run_process(
      "dbus-run-session",
      {"--", "sh", "-c", script, std::filesystem::read_symlink("/proc/self/exe").string()}, options,
      limits);
  unsetenv(kChildFlag);
  setenv("HOME", old_home.c_str(), 1);
  ASSERT_OK(outcome);
  std::ifstream in(home / "child.txt");
  const std::string output{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(outcome->succeeded()) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace tallyport::gui
