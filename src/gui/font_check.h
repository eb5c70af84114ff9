#pragma once

// Whether ImGui's own rasteriser can draw a character of a font file, asked before the file
// joins the atlas: a face it cannot read would fail the whole atlas.

namespace tallyport::gui {

// True when face `index` of the font file `data` (`size` bytes) reads and has `c`.
bool rasteriser_has_glyph(const unsigned char* data, long size, int index, unsigned c);

// The height from ascender to descender of face `index`, in ems, which ImGui's pixel size of a
// font measures; 0 when the face does not read. Faces of one pixel size differ in the size of
// their letters by it.
float rasteriser_line_ems(const unsigned char* data, long size, int index);

}  // namespace tallyport::gui
