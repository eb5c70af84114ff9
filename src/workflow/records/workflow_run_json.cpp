/*
 * Supplies the codec definitions that workflow_run.h declares extern; without them, code using
 * these codecs could fail to link.
 */
#include "model/json_codec.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::model {

template struct JsonCodec<workflow::WorkflowChange>;
template struct JsonCodec<workflow::Renewal>;
template struct JsonCodec<workflow::Lifecycle>;
template struct JsonCodec<workflow::WorkflowRun>;

}  // namespace tallyport::model
