#pragma once

#include <optional>
#include <string_view>

#include "model/enums.h"

namespace tallyport::engine {

// The vocabulary of indicator type names shared by every structured input: CSV headers,
// JSON keys, type cells and type fields, and the type fields of mapped records.

// The kind a type name stands for: trimmed of white space, ASCII letters lowered and "-"
// read as "_", then looked up exactly ("ipv4", "ip_src", "hostname", "sha_256", ...).
std::optional<model::IndicatorKind> parse_mapped_type_name(std::string_view name);

// "ip", "ip_address" or "ip-address", trimmed and with ASCII letters lowered.
bool is_generic_ip_type(std::string_view name);

// A generic IP name picks ipv6 when the value holds a ":" (a defanged "[:]" included) and
// ipv4 otherwise; any other name is `parse_mapped_type_name`.
std::optional<model::IndicatorKind> resolve_ip_kind(std::string_view type_name,
                                                    std::string_view value);

// "ioc", "value", "indicator" or "observable", with ASCII letters lowered and nothing
// trimmed.
bool is_value_field_name(std::string_view name);

}  // namespace tallyport::engine
