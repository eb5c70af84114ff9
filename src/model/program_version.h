#pragma once

#include <string_view>

namespace tallyport::model {

// The version of this program: what `--version`, the shortcuts window, exports' and bundles'
// `tool_version` and the team API name. The engine version (model/review.h) is another thing:
// it names what extraction yields and rises whenever that changes.
inline constexpr std::string_view kProgramVersion = "0.5.3";

}  // namespace tallyport::model
