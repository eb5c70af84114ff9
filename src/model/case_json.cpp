/*
 * Instantiates the codecs that case.h declares extern for its includers.
 */
#include "model/case.h"
#include "model/json_codec.h"

namespace tallyport::model {

template struct JsonCodec<ReleaseRecord>;
template struct JsonCodec<Case>;

}  // namespace tallyport::model
