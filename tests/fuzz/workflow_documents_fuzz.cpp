// The documents of the workflow chain, deployment and collection with their validators: the
// first byte picks the document, the rest is its text. A document that reads is written as its
// file holds it and reads back as the same record; a validator may refuse it but not crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collection/taxii_bundle.h"
#include "fuzz_check.h"
#include "workflow/records/documents.h"
#include "workflow/validation.h"

namespace {

namespace workflow = tallyport::workflow;

// The text that was read is not compared with the text written, as its spacing or key order may
// differ. From the first writing on, though, both the record and its text must stay the same.
template <typename T, typename Parse, typename Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto record = parse(text);
  if (!record) return;
  const std::string written = write(*record);
  auto again = parse(written);
  TP_FUZZ_CHECK(again.has_value(), "the written document reads back");
  TP_FUZZ_CHECK(*again == *record, "the written document reads back equal");
  TP_FUZZ_CHECK(write(*again) == written, "the written document is stable");
}

// Gives document_text one plain function per record type, which can be passed as the `write`
// argument without the caller having to pick an overload.
template <typename T>
std::string as_document(const T& record) {
  return workflow::document_text(record);
}

}  // namespace

// The remainder lets any first byte pick a document: 0x0A, for example, is 10 and picks case 2.
// Renumbering the cases changes what existing corpus inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Empty input has no byte to pick with, and `size - 1` would wrap around to a huge length.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: {
      auto config = workflow::parse_workflow_config(text);
      // The verdict is dropped because a document can read well and still be invalid. The round
      // trip below must hold either way.
      if (config) (void)workflow::validate_workflow_config(*config);
      round_trip<workflow::WorkflowConfig>(text, workflow::parse_workflow_config,
                                           as_document<workflow::WorkflowConfig>);
      break;
    }
    case 1: {
      auto run = workflow::parse_workflow_run(text);
      if (run) (void)workflow::validate_workflow_run(*run);
      round_trip<workflow::WorkflowRun>(text, workflow::parse_workflow_run,
                                        as_document<workflow::WorkflowRun>);
      break;
    }
    // From here to case 6 there is the round trip alone, without a validator.
    case 2:
      round_trip<workflow::Release>(text, workflow::parse_release, as_document<workflow::Release>);
      break;
    case 3:
      round_trip<workflow::CollectionConfig>(text, workflow::parse_collection_config,
                                             as_document<workflow::CollectionConfig>);
      break;
    case 4:
      round_trip<workflow::CollectionState>(text, workflow::parse_collection_state,
                                            as_document<workflow::CollectionState>);
      break;
    case 5:
      // Plans and receipts are written by functions of their own rather than through
      // document_text.
      round_trip<workflow::DeploymentPlan>(text, workflow::parse_deployment_plan,
                                           workflow::deployment_plan_text);
      break;
    case 6:
      round_trip<workflow::DeploymentReceipt>(text, workflow::parse_deployment_receipt,
                                              workflow::write_deployment_receipt);
      break;
    // No record is written back here. The id lookup merely has to return, and a bundle that is
    // accepted must have content.
    case 7: {
      (void)tallyport::collection::taxii_bundle_id(text);
      auto bundle = tallyport::collection::taxii_bundle(text);
      if (bundle) TP_FUZZ_CHECK(!bundle->empty(), "a bundle read is not empty");
      break;
    }
  }
  return 0;
}
