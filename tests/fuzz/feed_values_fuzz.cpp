// What feed pull and deploy read from outside: published feeds and applied snapshots with
// their checks and the lookup files rendered from them, and the small values inside them (RFC
// 3339 times, feed origins, ETags, UUIDs and STIX ids). The first byte picks the reader. A time
// or id brought to its canonical form is accepted again and stays the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"
#include "deployment/deployment.h"
#include "deployment/feed_validation.h"
#include "fuzz_check.h"
#include "workflow/feed_identity.h"
#include "workflow/records/documents.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace {

namespace deployment = tallyport::deployment;
namespace workflow = tallyport::workflow;

// The first two readers are called only to see that they end cleanly on any text, so their results
// are dropped. The other two have a written form, which is read again and compared.
void times(std::string_view text) {
  (void)tallyport::base::read_rfc3339(text);
  (void)tallyport::base::parse_rfc3339(text);
  if (auto normal = workflow::normalise_rfc3339(text)) {
    auto again = workflow::normalise_rfc3339(*normal);
    TP_FUZZ_CHECK(again.has_value(), "a normalised time reads");
    TP_FUZZ_CHECK(*again == *normal, "normalising is idempotent");
  }
  if (auto instant = deployment::parse_feed_time(text)) {
    const std::string written = deployment::feed_time_text(*instant);
    auto again = deployment::parse_feed_time(written);
    TP_FUZZ_CHECK(again.has_value(), "a written feed time reads");
    // A leap second is written as the last instant of its minute.
    const workflow::Instant expected{instant->seconds, std::min(instant->nanos, 999'999'999u)};
    // The expected value caps the nanoseconds: an instant with 1,500,000,000 of them must read
    // back with 999,999,999 and the same seconds. Any smaller count must come back exactly.
    TP_FUZZ_CHECK(*again == expected, "a written feed time is the same instant");
  }
}

// Feeds one text to every small-value reader. Those that only accept or refuse are just called;
// those that return a normal form must accept that form and give it back unchanged.
void identifiers(std::string_view text) {
  if (auto origin = workflow::check_feed_origin(text)) {
    auto again = workflow::check_feed_origin(*origin);
    TP_FUZZ_CHECK(again.has_value(), "a feed origin in its normal form is accepted");
    TP_FUZZ_CHECK(*again == *origin, "a feed origin's normal form is stable");
  }
  (void)deployment::validate_etag(text);
  (void)deployment::check_feed_identifier("workflow_id", text);
  (void)workflow::is_workflow_identifier(text);
  if (auto uuid = workflow::parse_uuid(text)) {
    const std::string written = workflow::uuid_text(*uuid);
    auto again = workflow::parse_uuid(written);
    TP_FUZZ_CHECK(again.has_value() && *again == *uuid, "a written UUID reads back");
  }
  if (auto stix = workflow::canonical_stix_id(text)) {
    auto again = workflow::canonical_stix_id(*stix);
    TP_FUZZ_CHECK(again.has_value() && *again == *stix, "a canonical STIX id is stable");
    // Ties two modules together: an id that the workflow side made canonical must also pass the
    // check on the deployment side.
    TP_FUZZ_CHECK(deployment::validate_stix_indicator_id(*stix).has_value(),
                  "a canonical STIX id is a valid indicator id");
  }
}

// The stages run in order, and a feed refused by the parser or by the schema check ends the run
// quietly. The result of the indicator check is dropped, so the round trip below is also tried on
// feeds whose indicators it refuses.
void published_feed(std::string_view text) {
  auto feed = workflow::parse_published_feed(text);
  if (!feed) return;
  if (!deployment::check_published_feed_schema(*feed)) return;
  (void)deployment::validate_published_indicators(feed->indicators);
  // Compares the parsed documents and not the bytes, since the input may be spaced or ordered
  // differently from the written text.
  auto written = workflow::parse_published_feed(workflow::document_text(*feed));
  TP_FUZZ_CHECK(written.has_value() && *written == *feed, "a feed reads back equal");
}

void applied_snapshot(std::string_view text) {
  auto snapshot = workflow::parse_applied_snapshot(text);
  if (!snapshot) return;
  auto written = workflow::parse_applied_snapshot(workflow::document_text(*snapshot));
  TP_FUZZ_CHECK(written.has_value() && *written == *snapshot, "a snapshot reads back equal");
  // Every parsed snapshot is rendered for all four targets. The output is not compared with
  // anything; the calls only have to return.
  for (auto target : {workflow::DeploymentTarget::splunk, workflow::DeploymentTarget::wazuh,
                      workflow::DeploymentTarget::elastic, workflow::DeploymentTarget::sentinel}) {
    (void)deployment::render_lookup(*snapshot, target);
  }
}

}  // namespace

// The first byte chooses the reader and the rest is its text, so one corpus serves all four.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no choice to read, and size - 1 would wrap around to a huge
  // length.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder is from 0 to 3, so every byte value picks a reader: 6, for example, picks the
  // published feed.
  switch (data[0] % 4) {
    case 0:
      times(text);
      break;
    case 1:
      identifiers(text);
      break;
    case 2:
      published_feed(text);
      break;
    case 3:
      applied_snapshot(text);
      break;
  }
  return 0;
}
