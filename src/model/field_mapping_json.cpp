/*
 * Instantiates the JSON codec of FieldMapping, declared extern in its header.
 */
#include "model/field_mapping.h"
#include "model/json_codec.h"

namespace tallyport::model {

template struct JsonCodec<FieldMapping>;

}  // namespace tallyport::model
