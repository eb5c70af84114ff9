/*
 * Instantiates here, once, the JSON codecs that history_records.h declares as extern templates.
 */
#include "history/history_records.h"
#include "model/json_codec.h"

namespace tallyport::model {

template struct JsonCodec<history::HistoryReviewEntry>;
template struct JsonCodec<history::HistorySighting>;
template struct JsonCodec<history::IndicatorHistory>;

}  // namespace tallyport::model
