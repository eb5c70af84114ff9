// The signed update check against a loopback HTTPS server, with a key pair made for the test.

#include "gui/updates/update_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "gui/app_fixture.h"
#include "support/test_http_server.h"

namespace tallyport::gui::updates {
namespace {

using tallyport::testing::ScriptedReply;

// Runs the signed update check end to end, then the App's handling of its results. The fixture
// builds a valid feed, signs its canonical text, wraps both in a JSON envelope and serves that
// over HTTPS to the check. Cases alter the values before signing or the text after it, and compare
// the exact error. Settings from the environment and version parsing are tested without a server.
// The App tests put in a checker of their own before the App starts, then draw frames until its
// result has been taken up.
constexpr std::string_view kFeedPath = "/downloads/latest.json";
const std::string kDigest(64, 'c');

// An Ed25519 key pair that exists only in this process.
class TestSigner {
 public:
  // The key starts empty because EVP_PKEY_keygen allocates it through an out pointer; reset then
  // takes ownership, so the deleter frees it with the signer.
  TestSigner() : key_(nullptr, EVP_PKEY_free) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context.get(), &made), 1);
    key_.reset(made);
  }
  std::string public_key_hex() const {
    unsigned char raw[32];
    // Goes in as the buffer's capacity and comes back as the bytes written, which is what to_hex
    // is given. A raw Ed25519 public key is 32 bytes, so the text has 64 characters.
    std::size_t length = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), raw, &length), 1);
    return base::to_hex(raw, length);
  }
  std::string sign_hex(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 hashes inside the algorithm. For the same
    // reason the message goes through the one-shot EVP_DigestSign, since OpenSSL has no streaming
    // update for this key type.
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    // An Ed25519 signature is 64 bytes, or 128 hexadecimal characters; the cases of 126 and 130
    // characters sit one byte to each side of that.
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EXPECT_EQ(
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    return base::to_hex(signature, length);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

struct FeedAsset {
  std::string key;
  std::string sha256;
  std::string url;
};

// One feed as the publisher would send it; `text` is what goes over the wire.
struct Feed {
  std::string version = "0.6.0";
  int schema = 1;
  std::vector<FeedAsset> assets;
  // Replaces the signed text in transit (same values, other spelling), or adds to it.
  std::optional<std::string> transmitted;
  // Replaces the genuine signature as it stands. While it is unset, body() signs the canonical
  // values, even when `transmitted` carries something else.
  std::optional<std::string> signature;
  std::size_t pad_to = 0;  // white space after the document up to this many bytes
};

// Gives a complete list for one version. The version is part of each URL, so a feed whose version
// changes needs a new list as well. The order is not byte order, and macos-x86_64 comes last, so
// that is the entry pop_back removes in the case with three platforms.
std::vector<FeedAsset> release_assets(std::string_view version) {
  return {
      {"windows-x64", kDigest,
       fmt::format("https://dl.example.com/r/tallyport-{}-windows-x64.msi", version)},
      {"linux-x86_64", kDigest,
       fmt::format("https://dl.example.com/r/tallyport-{}-linux-x86_64.deb", version)},
      {"macos-aarch64", kDigest,
       fmt::format("https://dl.example.com/r/tallyport-{}-macos-aarch64.dmg", version)},
      {"macos-x86_64", kDigest,
       fmt::format("https://dl.example.com/r/tallyport-{}-macos-x86_64.dmg", version)},
  };
}

// The signed form, spelled out here independently of the code under test: compact, keys in
// the order assets, schema, version, platforms in byte order.
std::string canonical_text(const Feed& feed) {
  // Sorts a copy, so the feed keeps its order and the signed text does not depend on it:
  // linux-x86_64, macos-aarch64, macos-x86_64, windows-x64.
  std::vector<FeedAsset> sorted = feed.assets;
  std::sort(sorted.begin(), sorted.end(),
            [](const FeedAsset& a, const FeedAsset& b) { return a.key < b.key; });
  std::string assets;
  for (const FeedAsset& asset : sorted) {
    if (!assets.empty()) assets += ",";
    // Doubled braces are literal ones to fmt, so an entry comes out as
    // "linux-x86_64":{"sha256":"cc...","url":"https..."}.
    assets +=
        fmt::format(R"("{}":{{"sha256":"{}","url":"{}"}})", asset.key, asset.sha256, asset.url);
  }
  // The version comes last, so the text ends in "0.6.0"} for the default feed; the case that
  // changes a value in transit searches for that ending.
  return fmt::format(R"({{"assets":{{{}}},"schema":{},"version":"{}"}})", assets, feed.schema,
                     feed.version);
}

// Member order matters: the server is built from the authority, so ca_ has to be declared before
// server_. The constructor body runs once both and the signer exist, and copies their address, key
// and certificate into the settings.
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    settings_.feed_url = server_.origin() + std::string(kFeedPath);
    settings_.public_key_hex = signer_.public_key_hex();
    // The loopback server's certificate comes from the test's own authority, which the client has
    // to be told to accept.
    settings_.client.extra_ca_pem = ca_.certificate_pem();
  }

  Feed feed(std::string version = "0.6.0") {
    Feed made;
    // Builds the assets before the version is moved from; in the other order the URLs would be
    // made from a moved-from string.
    made.assets = release_assets(version);
    made.version = std::move(version);
    return made;
  }

  std::string body(const Feed& f) const {
    // The signature covers this text and not what is transmitted, so a feed respelled in transit
    // keeps a valid signature and one with changed values does not.
    const std::string signed_text = canonical_text(f);
    std::string text =
        fmt::format(R"({{"payload":{},"signature":"{}"}})", f.transmitted.value_or(signed_text),
                    f.signature.value_or(signer_.sign_hex(signed_text)));
    // White space after the closing brace leaves the JSON value as it was, so the padding changes
    // the size alone. The comparison also keeps the unsigned subtraction from wrapping when the
    // text is already longer.
    if (text.size() < f.pad_to) text.append(f.pad_to - text.size(), ' ');
    return text;
  }

  // The route stays in place after the call, so a test can run check_for_update again on the same
  // feed with other settings.
  UpdateResult check(const std::string& served) {
    server_.route("GET", std::string(kFeedPath), ScriptedReply(200, served));
    return check_for_update(settings_);
  }

  tallyport::testing::TestCertificateAuthority ca_;
  tallyport::testing::TestHttpServer server_{ca_};
  TestSigner signer_;
  UpdateSettings settings_;
};

// The expected installer is the linux-x86_64 one, so the test counts on running on that platform.
// The offer exists because 0.6.0 is above the running version, 0.5.3.
TEST_F(UpdateCheckTest, AValidFeedOffersThisComputersInstaller) {
  auto offer = check(body(feed()));
  ASSERT_OK(offer);
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ(
      **offer,
      (UpdateOffer{"0.6.0", "https://dl.example.com/r/tallyport-0.6.0-linux-x86_64.deb", kDigest}));
  // One request has to be enough: no probe beforehand and no second fetch.
  EXPECT_EQ(server_.hits(kFeedPath), 1);
}

// Starts each case from a fresh valid feed and makes one mutation, so the error belongs to that
// change. Several cases alter a macOS entry although the offer is for Linux: a bad digest there
// still refuses the feed, so the entries of other platforms are validated too.
TEST_F(UpdateCheckTest, EachCheckOfTheFeedGivesItsOwnError) {
  struct Case {
    std::string name;
    std::function<void(Feed&)> mutate;
    std::string error;  // empty: an offer; "up to date": none
  };
  // Dereferences the search result directly, so the key must be in the list. The reference points
  // into f.assets and does not outlive a push_back on it.
  auto asset = [](Feed& f, std::string_view key) -> FeedAsset& {
    return *std::find_if(f.assets.begin(), f.assets.end(),
                         [&](const FeedAsset& a) { return a.key == key; });
  };
  const std::string linux_url = "https://dl.example.com/r/tallyport-0.6.0-linux-x86_64.deb";
  const Case cases[] = {
      {"padded to the limit", [](Feed& f) { f.pad_to = 16384; }, ""},
      {"one byte past the limit", [](Feed& f) { f.pad_to = 16385; }, "Update feed is too large"},
      {"reordered and spaced in transit",
       [&](Feed& f) {
         // Holds the same values in another key order and with spaces, and gives macos-aarch64 as
         // an array of digest then URL instead of an object. An offer still comes out, so the
         // signature is checked against a text rebuilt from the decoded values, not against the
         // received bytes.
         std::string reordered = fmt::format(
             R"({{ "version" : "0.6.0", "schema": 1, "assets": {{ "windows-x64": {{"url": "{}", "sha256": "{}"}}, "macos-x86_64": {{"sha256":"{}","url":"{}"}}, "macos-aarch64": ["{}", "{}"], "linux-x86_64": {{"sha256":"{}","url":"{}"}} }} }})",
             asset(f, "windows-x64").url, kDigest, kDigest, asset(f, "macos-x86_64").url, kDigest,
             asset(f, "macos-aarch64").url, kDigest, linux_url);
         f.transmitted = reordered;
       },
       ""},
      {"a value changed in transit",
       [&](Feed& f) {
         std::string text = canonical_text(f);
         // The closing quote and brace in the search pick out the version field, since in the URLs
         // 0.6.0 is followed by a hyphen. Five characters are replaced, which leaves that quote
         // and brace in place.
         text.replace(text.find("0.6.0\"}"), 5, "0.7.0");
         f.transmitted = text;
       },
       "Update feed signature is not trusted"},
      {"bad signature", [](Feed& f) { f.signature = std::string(128, '0'); },
       "Update feed signature is not trusted"},
      {"upper-case signature",
       [&](Feed& f) {
         // Hexadecimal in either case decodes to the same signature bytes. The artifact digest is
         // stricter: a later case has it refused in upper case.
         std::string hex = signer_.sign_hex(canonical_text(f));
         std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
         f.signature = hex;
       },
       ""},
      {"signature of 126 characters", [](Feed& f) { f.signature = std::string(126, 'a'); },
       "Update signature encoding is invalid"},
      {"signature of 130 characters", [](Feed& f) { f.signature = std::string(130, 'a'); },
       "Update signature encoding is invalid"},
      {"signature not hexadecimal", [](Feed& f) { f.signature = std::string(128, 'g'); },
       "Update signature encoding is invalid"},
      {"wrong schema", [](Feed& f) { f.schema = 2; }, "Unsupported update schema"},
      {"version 1.2", [](Feed& f) { f.version = "1.2"; }, "Invalid offered update version"},
      {"version 01.2.3", [](Feed& f) { f.version = "01.2.3"; }, "Invalid offered update version"},
      {"version 256.0.0", [](Feed& f) { f.version = "256.0.0"; }, "Invalid offered update version"},
      {"three platforms", [](Feed& f) { f.assets.pop_back(); }, "Incomplete platform release list"},
      {"five platforms",
       [](Feed& f) {
         // The added name is unknown too, yet the expected error is about the list, so the number
         // of entries is checked before their names.
         f.assets.push_back({"linux-arm64", kDigest, "https://dl.example.com/x"});
       },
       "Incomplete platform release list"},
      // With exactly four entries a missing platform always stands beside an unknown one.
      {"linux missing, an unknown platform in its place",
       [&](Feed& f) { asset(f, "linux-x86_64").key = "linux-z80"; }, "Unknown update platform"},
      {"asset URL not absolute", [&](Feed& f) { asset(f, "linux-x86_64").url = "/tallyport.deb"; },
       "Invalid update asset URL"},
      {"asset URL with a query", [&](Feed& f) { asset(f, "linux-x86_64").url += "?x=1"; },
       "Unsafe or mismatched update URL"},
      {"asset URL with a fragment", [&](Feed& f) { asset(f, "linux-x86_64").url += "#top"; },
       "Unsafe or mismatched update URL"},
      {"asset URL with a user name",
       [&](Feed& f) {
         // Host, path and version are still right, so the user name is the one thing that can
         // cause the refusal.
         asset(f, "linux-x86_64").url =
             "https://me@dl.example.com/r/tallyport-0.6.0-linux-x86_64.deb";
       },
       "Unsafe or mismatched update URL"},
      {"asset URL over plain http",
       [&](Feed& f) {
         asset(f, "linux-x86_64").url = "http://dl.example.com/r/tallyport-0.6.0-linux-x86_64.deb";
       },
       "Unsafe or mismatched update URL"},
      {"asset URL naming another version",
       [&](Feed& f) {
         // The feed itself still offers 0.6.0; the URL must name that same version, even under a
         // valid signature.
         asset(f, "linux-x86_64").url = "https://dl.example.com/r/tallyport-0.5.9-linux-x86_64.deb";
       },
       "Unsafe or mismatched update URL"},
      {"asset URL with an explicit port",
       [&](Feed& f) {
         // A port is allowed where a user name, query or fragment is not.
         asset(f, "macos-x86_64").url =
             "https://dl.example.com:8443/r/tallyport-0.6.0-macos-x86_64.dmg";
       },
       ""},
      {"upper-case digest",
       [&](Feed& f) { asset(f, "macos-x86_64").sha256 = std::string(64, 'C'); },
       "Invalid artifact digest"},
      {"not newer: the running version",
       [](Feed& f) {
         // Resets the feed, then sets version and assets together; URLs left at 0.6.0 would fail
         // as mismatched before the versions could be compared.
         f = {};
         f.version = "0.5.3";
         f.assets = release_assets("0.5.3");
       },
       "up to date"},
      {"not newer: an older version",
       [](Feed& f) {
         f = {};
         f.version = "0.5.2";
         f.assets = release_assets("0.5.2");
       },
       "up to date"},
      {"newer patch",
       [](Feed& f) {
         // One patch above the running 0.5.3 is enough for an offer, so the last part of the
         // version takes part in the comparison.
         f = {};
         f.version = "0.5.4";
         f.assets = release_assets("0.5.4");
       },
       ""},
  };
  for (const Case& c : cases) {
    Feed f = feed();
    c.mutate(f);
    UpdateResult result = check(body(f));
    // There are three outcomes: an offer, a success holding nullopt, and an error. The ASSERT
    // lines come first because reading the value of a failed result, or the error of a good one,
    // would not be valid.
    if (c.error.empty()) {
      ASSERT_OK(result) << c.name;
      EXPECT_TRUE(result->has_value()) << c.name;
    } else if (c.error == "up to date") {
      ASSERT_OK(result) << c.name;
      EXPECT_EQ(*result, std::nullopt) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
  }
}

TEST_F(UpdateCheckTest, AnExtraPayloadKeyIsRefusedWhileDecodingBeforeTheSignature) {
  Feed f = feed();
  // Inserting at 1 puts the key just after the opening brace. The document then begins
  // {"payload":{"extra": where the inner brace is byte 12 and "extra" with its quotes takes bytes
  // 13 to 19, hence column 19.
  f.transmitted = canonical_text(f).insert(1, R"("extra":1,)");
  f.signature = std::string(128, '0');  // would fail later
  UpdateResult result = check(body(f));
  ASSERT_FALSE(result);
  // The key's closing quote is the 19th byte of the document.
  EXPECT_EQ(result.error().to_string(),
            "Decode signed update feed: unknown field `extra`, expected one of `assets`, "
            "`schema`, `version` at line 1 column 19");
}

TEST_F(UpdateCheckTest, TheServerAndTheSettingsAreCheckedFirst) {
  server_.route("GET", std::string(kFeedPath), ScriptedReply(404, "gone"));
  UpdateResult missing = check_for_update(settings_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Release server responded with 404 Not Found");

  // A redirect is an answer like any other, never followed.
  server_.route(
      "GET", std::string(kFeedPath),
      ScriptedReply(302, "", {{"Location", "https://127.0.0.1:1/downloads/latest.json"}}));
  // Had the redirect been followed, the result would tell of the attempt on port 1 and not of the
  // 302.
  UpdateResult moved = check_for_update(settings_);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().to_string(), "Release server responded with 302 Found");

  // Taken before the broken settings are tried, so that the comparison below shows they were
  // refused without a request to this server.
  const int hits = server_.hits(kFeedPath);
  UpdateSettings broken = settings_;
  broken.public_key_hex = "zz";
  EXPECT_EQ(check_for_update(broken).error().to_string(), "Update public key is not hexadecimal");
  broken = settings_;
  broken.feed_url = "http://127.0.0.1:1/downloads/latest.json";
  EXPECT_EQ(check_for_update(broken).error().to_string(),
            "The update feed address must be an HTTPS URL");
  EXPECT_EQ(server_.hits(kFeedPath), hits);

  // A key of the wrong length is only found once there is a feed to check.
  broken = settings_;
  // Valid hexadecimal, so it passes the early check that "zz" fails, but it decodes to two bytes
  // where an Ed25519 key has 32.
  broken.public_key_hex = "abcd";
  // Shows that the feed is good under the right key, and leaves it on the route for the next line,
  // which must then fail because of the key alone.
  EXPECT_EQ(check(body(feed())).has_value(), true);
  EXPECT_EQ(check_for_update(broken).error().to_string(), "Update public key is invalid");
}

TEST(UpdateSettingsTest, TheEnvironmentReplacesTheFeedAndKeyWhereSet) {
  const std::map<std::string, std::string> environment = {
      {"TALLYPORT_UPDATE_FEED_URL", "https://mirror.internal/latest.json"},
      {"TALLYPORT_UPDATE_PUBLIC_KEY", ""},
  };
  // The lookup is passed in as a function, so the test leaves the process environment untouched.
  UpdateSettings settings =
      update_settings_from_environment([&](const char* name) -> std::optional<std::string> {
        auto found = environment.find(name);
        // A missing name gives nullopt and a present one its text as it stands; what an empty text
        // means is left to the code under test.
        if (found == environment.end()) return std::nullopt;
        return found->second;
      });
  EXPECT_EQ(settings.feed_url, "https://mirror.internal/latest.json");
  EXPECT_EQ(settings.public_key_hex, kDefaultPublicKey);  // empty counts as unset

  UpdateSettings unset =
      update_settings_from_environment([](const char*) { return std::optional<std::string>{}; });
  EXPECT_EQ(unset.feed_url, kDefaultFeedUrl);
  EXPECT_EQ(unset.public_key_hex, kDefaultPublicKey);
}

TEST(ReleaseVersionTest, ThreeShortDecimalPartsWithinTheirLimits) {
  using Version = std::array<std::uint32_t, 3>;
  // Covers both sides of the limits, 255, 255 and 65535, and the spellings that are refused:
  // leading zeros, an empty part, a sign, a trailing space, and too few or too many parts.
  const std::pair<std::string_view, std::optional<Version>> cases[] = {
      {"0.5.3", Version{0, 5, 3}},  {"255.255.65535", Version{255, 255, 65535}},
      {"0.0.0", Version{0, 0, 0}},  {"0.5.03", std::nullopt},
      {"0.5", std::nullopt},        {"0.5.3.1", std::nullopt},
      {"256.0.0", std::nullopt},    {"0.0.65536", std::nullopt},
      {"0.0.000001", std::nullopt}, {"1..2", std::nullopt},
      {"+1.2.3", std::nullopt},     {"1.2.3 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_release_version(text), expected) << text;
  }
}

// The App's side: one check at a time, the status it ends in, and the six-hour schedule.
class AppUpdateTest : public testing::AppTest {
 protected:
  // Frames until the running check has reported.
  void settle_check(App& app) {
    // Drawing frames is what lets the App take up the result and clear the receiver; the sleep
    // gives the checker time. It gives up after 2000 rounds, at least 10 seconds, without failing,
    // so the caller's own expectations have to notice a check that hangs.
    for (int i = 0; i < 2000 && app.for_testing().updates.state().receiver; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      harness_.frame();
    }
  }
};

TEST_F(AppUpdateTest, ChecksRunOneAtATimeAndAgainAfterSixHours) {
  auto gate = gate_;
  std::optional<UpdateOffer> offer =
      UpdateOffer{"0.6.0", "https://dl.example.com/tallyport-0.6.0-linux-x86_64.deb", kDigest};
  // The checker blocks on the gate, which holds the status at checking while the test makes its
  // further requests.
  update_checker_ = [gate, offer] {
    gate->wait();
    return UpdateResult(offer);
  };
  App& app = start();
  EXPECT_EQ(app.for_testing().updates.state().status.kind, UpdateStatus::Kind::idle);
  // The first frame starts the check, not the App's construction; that is why the status was still
  // idle above.
  harness_.frame();
  EXPECT_EQ(app.for_testing().updates.state().status.kind, UpdateStatus::Kind::checking);
  // Both requests come while a check is running. They open the window but start nothing, which the
  // single arrival at the gate confirms later.
  app.for_testing().updates.check_now(app.for_testing().last_frame_time);
  app.for_testing().updates.check_now(app.for_testing().last_frame_time);
  EXPECT_TRUE(app.for_testing().updates.state().window_open);
  gate_->release();
  settle_check(app);
  EXPECT_EQ(gate_->arrived(), 1);
  EXPECT_EQ(app.for_testing().updates.state().status,
            (UpdateStatus{UpdateStatus::Kind::available, offer}));
  harness_.frames(2);
  EXPECT_NE(ImGui::FindWindowByName("Tallyport updates"), nullptr);

  // Stops one second short of six hours, where no check may be running; the second added below
  // reaches the limit exactly.
  harness_.advance(std::chrono::hours(6) - std::chrono::seconds(1));
  harness_.frame();
  EXPECT_EQ(app.for_testing().updates.state().receiver.has_value(), false);
  harness_.advance(std::chrono::seconds(1));
  harness_.frame();
  EXPECT_EQ(app.for_testing().updates.state().status.kind, UpdateStatus::Kind::checking);
  settle_check(app);
  // The gate stays open after its release, so the scheduled check passes straight through and is
  // counted as the second arrival.
  EXPECT_EQ(gate_->arrived(), 2);
}

// An exception from the checker has to end in the same failed status as a returned error. In
// screenshot mode the status stays idle, although its checker would have reported up to date.
TEST_F(AppUpdateTest, EveryFailureShowsFailedAndScreenshotModeNeverChecks) {
  struct Case {
    std::string name;
    UpdateChecker checker;
    bool screenshot;
    UpdateStatus::Kind kind;
  };
  const Case cases[] = {
      {"an error", [] { return UpdateResult(base::Error("Update feed is too large")); }, false,
       UpdateStatus::Kind::failed},
      {"a checker that throws", []() -> UpdateResult { throw std::runtime_error("boom"); }, false,
       UpdateStatus::Kind::failed},
      {"nothing newer", [] { return UpdateResult(std::optional<UpdateOffer>()); }, false,
       UpdateStatus::Kind::up_to_date},
      {"screenshot mode", [] { return UpdateResult(std::optional<UpdateOffer>()); }, true,
       UpdateStatus::Kind::idle},
  };
  for (const Case& c : cases) {
    update_checker_ = c.checker;
    // Gives each case an App of its own, which starts idle and takes the checker assigned just
    // before.
    testing::Harness window;
    App& app = window.start(
        options(std::nullopt, c.screenshot ? std::optional(path("shot.png")) : std::nullopt));
    // Round 0 runs unconditionally because no receiver exists until the first frame has started a
    // check; without that the loop would end at once. In screenshot mode none appears, so one
    // frame is drawn and the loop stops.
    for (int i = 0; i < 2000 && (i == 0 || app.for_testing().updates.state().receiver); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      window.frame();
    }
    EXPECT_EQ(app.for_testing().updates.state().status.kind, c.kind) << c.name;
  }
}

}  // namespace
}  // namespace tallyport::gui::updates
