/*
 * Compiles the JSON codecs of four profile records here, by explicit instantiation of JsonCodec.
 */
#include "model/json_codec.h"
#include "model/profile.h"

namespace tallyport::model {

template struct JsonCodec<ExportColumn>;
template struct JsonCodec<ExportSettings>;
template struct JsonCodec<WarningList>;
template struct JsonCodec<Profile>;

}  // namespace tallyport::model
