/*
 * Provides the codec instantiations that the header's extern declarations leave to the linker.
 */
#include "model/json_codec.h"
#include "server/api/account_bodies.h"

namespace tallyport::model {

template struct JsonCodec<server::api::CreateUser>;
template struct JsonCodec<server::api::UpdateRole>;

}  // namespace tallyport::model
