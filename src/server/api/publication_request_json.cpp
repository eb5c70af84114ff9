/*
 * Emits the single JsonCodec instantiation for PublicationRequest that the header declares extern.
 */
#include "model/json_codec.h"
#include "server/api/publication_request.h"

namespace tallyport::model {

template struct JsonCodec<server::api::PublicationRequest>;

}  // namespace tallyport::model
