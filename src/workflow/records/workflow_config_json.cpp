/*
 * Holds the compiled JSON codecs that workflow_config.h declares extern, so its includers need not
 * instantiate them.
 */
#include "model/json_codec.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::model {

template struct JsonCodec<workflow::WorkflowSource>;
template struct JsonCodec<workflow::WorkflowPolicy>;
template struct JsonCodec<workflow::WorkflowConfig>;

}  // namespace tallyport::model
