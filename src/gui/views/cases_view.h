#pragma once

// Texts of the Cases view that depend on counts.

#include <cstddef>
#include <string>

namespace tallyport::gui {

// "{} case" for exactly one, "{} cases" otherwise.
std::string case_count_label(std::size_t cases);

}  // namespace tallyport::gui
