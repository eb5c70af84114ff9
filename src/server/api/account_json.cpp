/*
 * Instantiates the `User` codec here, where the codec's header is included.
 */
#include "model/json_codec.h"
#include "server/api/account.h"

namespace tallyport::model {

template struct JsonCodec<server::api::User>;

}  // namespace tallyport::model
