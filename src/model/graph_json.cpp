#include "model/graph.h"
#include "model/json_codec.h"

namespace tallyport::model {

template struct JsonCodec<graph::Node>;
template struct JsonCodec<graph::Edge>;
template struct JsonCodec<graph::Document>;

}  // namespace tallyport::model
