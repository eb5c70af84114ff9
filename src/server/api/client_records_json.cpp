#include "model/json_codec.h"
#include "server/api/client_records.h"

namespace tallyport::model {

template struct JsonCodec<server::api::Account>;
template struct JsonCodec<server::api::TokenFile>;
template struct JsonCodec<server::api::ProviderMessage>;
template struct JsonCodec<server::api::ContextSnapshot>;

}  // namespace tallyport::model
