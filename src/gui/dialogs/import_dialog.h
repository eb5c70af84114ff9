#pragma once

// The rules of the import dialog that do not need a window.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/review.h"

namespace tallyport::gui {

// Pasted text above this many bytes, or with more line feeds than kLargePasteLines, is kept
// whole but not laid out in the editor.
inline constexpr std::size_t kLargePasteBytes = 131072;
inline constexpr std::size_t kLargePasteLines = 2000;

bool is_large_paste(std::string_view text);

// "Large pasted input ({} KiB) is retained in full but hidden from the editor to keep the UI
// responsive."
std::string large_paste_notice(std::size_t bytes);

// "Plain text", "CSV", "JSON".
std::string_view paste_format_name(model::InputFormat format);

}  // namespace tallyport::gui
