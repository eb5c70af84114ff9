#pragma once

// Texts of the profile editor.

#include <string>
#include <string_view>

#include "base/json/value.h"
#include "model/enums.h"

namespace tallyport::gui {

// A warning list's version as compact JSON: a text inside double quotes, an absent one as null.
std::string warning_list_version_text(const base::json::Value& version);

// "Exact", "Hostname", "CIDR" or "Substring".
std::string_view warning_match_name(model::ListKind kind);

}  // namespace tallyport::gui
