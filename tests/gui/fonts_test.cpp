// The atlas as the window builds it: characters beyond the built-in faces are drawn from the
// installed fonts once asked for, in every style, emoji in their own colours.

#include "gui/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/utf8.h"

namespace tallyport::gui {
namespace {

class FontAtlasTest : public ::testing::Test {
 protected:
  FontAtlasTest() : context_(ImGui::CreateContext()) {
    atlas_ = std::make_unique<FontAtlas>(ImGui::GetIO(), 1.0f);
    texture();
  }
  ~FontAtlasTest() override {
    ImGui::DestroyContext(context_);
    atlas_.reset();
  }
  std::vector<ImFont*> styles() const {
    const Fonts& fonts = atlas_->fonts();
    return {fonts.body, fonts.strong, fonts.small, fonts.heading, fonts.mono};
  }
  const unsigned char* texture() {
    int width = 0;
    int height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels_, &width, &height);
    width_ = static_cast<float>(width);
    height_ = static_cast<float>(height);
    return pixels_;
  }

  // A new atlas whose builds run on the font worker, as the window's do, counted as they end.
  void built_by_worker() {
    atlas_.reset();
    atlas_ = std::make_unique<FontAtlas>(ImGui::GetIO(), 1.0f, [this] {
      std::lock_guard lock(mutex_);
      ++built_;
      done_.notify_all();
    });
  }
  bool wait_for_builds(int count) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::seconds(60), [&] { return built_ == count; });
  }
  int builds() {
    std::lock_guard lock(mutex_);
    return built_;
  }

  ImGuiContext* context_;
  std::mutex mutex_;
  std::condition_variable done_;
  int built_ = 0;
  std::unique_ptr<FontAtlas> atlas_;
  unsigned char* pixels_ = nullptr;
  float width_ = 0.0f;
  float height_ = 0.0f;
};

TEST_F(FontAtlasTest, WantedCharactersOfEveryScriptJoinEveryStyle) {
  // Chinese, Japanese kana and kanji, Korean, a symbol, an emoji and an ideograph of CJK
  // Extension B, beyond the Basic Multilingual Plane.
  const char32_t wanted[] = {U'威', U'胁', U'か', U'東', U'보', U'☃', U'\U0001F6A8', U'\U0002000B'};
  for (ImFont* font : styles()) {
    for (char32_t c : wanted)
      EXPECT_EQ(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
  }
  atlas_->want("威胁 か東 보 ☃ \U0001F6A8 \U0002000B and plain ASCII");
  ASSERT_TRUE(atlas_->rebuild());
  EXPECT_EQ(atlas_->missing(), 0u);
  texture();
  for (ImFont* font : styles()) {
    for (char32_t c : wanted) {
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_NE(glyph, nullptr) << std::hex << static_cast<unsigned>(c);
      EXPECT_TRUE(glyph->Visible);
      EXPECT_GT(glyph->AdvanceX, font->FontSize * 0.5f);
      EXPECT_EQ(glyph->Colored != 0, c == U'\U0001F6A8');
    }
    // The emoji keeps its colours in the texture: some pixel of it is not grey.
    const ImFontGlyph* emoji = font->FindGlyphNoFallback(static_cast<ImWchar>(U'\U0001F6A8'));
    bool coloured = false;
    for (int y = static_cast<int>(emoji->V0 * height_); y < static_cast<int>(emoji->V1 * height_);
         ++y) {
      for (int x = static_cast<int>(emoji->U0 * width_); x < static_cast<int>(emoji->U1 * width_);
           ++x) {
        const unsigned char* p =
            pixels_ + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(x)) *
                          4;
        if (p[3] > 128 && (p[0] != p[1] || p[1] != p[2])) coloured = true;
      }
    }
    EXPECT_TRUE(coloured);
  }
  // CJK letters stand about as tall as the Latin ones, though the CJK face's line is taller.
  const ImFontGlyph* latin = atlas_->fonts().body->FindGlyphNoFallback('H');
  const ImFontGlyph* han = atlas_->fonts().body->FindGlyphNoFallback(static_cast<ImWchar>(U'東'));
  EXPECT_GE(han->Y1 - han->Y0, (latin->Y1 - latin->Y0) * 0.95f);
  EXPECT_LE(han->Y1 - han->Y0, (latin->Y1 - latin->Y0) * 1.5f);

  // What is held already, or in the built-in faces, asks for no rebuild.
  atlas_->want("威胁 Übersicht — ≤");
  EXPECT_FALSE(atlas_->rebuild());
}

TEST_F(FontAtlasTest, LettersOfTheInstalledFontsStayInTheLinesTheBuiltInLettersTake) {
  // Lines of Chinese, Japanese, Korean, an ideograph beyond the Basic Multilingual Plane,
  // Arabic, a symbol and a colour emoji reach no further up or down than the built-in face's
  // own letters do (its accented capitals and descenders), so such lines do not overlap.
  const std::u32string drawn =
      U"東京確認第二行王小明指摘さんのレポート보한국어\U0002000Bأحمد يراجع☃\U0001F6A8";
  std::string utf8;
  for (char32_t c : drawn) base::utf8_append(utf8, c);
  atlas_->want(utf8);
  ASSERT_TRUE(atlas_->rebuild());
  for (ImFont* font : styles()) {
    float top = 0.0f;
    float bottom = font->FontSize;
    for (ImWchar c = 0x20; c <= 0x24F; ++c) {
      if (const ImFontGlyph* glyph = font->FindGlyphNoFallback(c); glyph && glyph->Visible) {
        top = std::min(top, glyph->Y0);
        bottom = std::max(bottom, glyph->Y1);
      }
    }
    for (char32_t c : drawn) {
      if (c == U' ') continue;
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
      ASSERT_NE(glyph, nullptr) << std::hex << static_cast<unsigned>(c);
      EXPECT_GE(glyph->Y0, top) << font->FontSize << " " << std::hex << static_cast<unsigned>(c);
      EXPECT_LE(glyph->Y1, bottom) << font->FontSize << " " << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST_F(FontAtlasTest, TheWindowsBuildRunsOnTheWorkerAndIsTakenInBetweenFrames) {
  built_by_worker();
  texture();
  const Fonts before = atlas_->fonts();
  atlas_->want("侵入 \U0001F525 \U0010FFFD");
  EXPECT_TRUE(atlas_->waiting());
  EXPECT_FALSE(atlas_->update());  // starts the build, and the frame goes on meanwhile
  EXPECT_TRUE(atlas_->pending());
  EXPECT_FALSE(atlas_->waiting());
  ASSERT_TRUE(wait_for_builds(1));
  // Until it is taken in, ImGui draws from the atlas it had.
  EXPECT_EQ(ImGui::GetIO().Fonts, before.body->ContainerAtlas);
  EXPECT_EQ(atlas_->fonts().body, before.body);
  EXPECT_TRUE(atlas_->update());
  EXPECT_FALSE(atlas_->pending());
  EXPECT_EQ(atlas_->missing(), 1u);
  const Fonts& after = atlas_->fonts();
  EXPECT_EQ(ImGui::GetIO().Fonts, after.body->ContainerAtlas);
  EXPECT_EQ(ImGui::GetIO().FontDefault, after.body);
  for (ImFont* font : styles()) {
    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(U'侵')), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(U'\U0001F525')), nullptr);
  }
  ASSERT_NE(texture(), nullptr);
  // Nothing new: no build starts.
  atlas_->want("侵入");
  EXPECT_FALSE(atlas_->update());
  EXPECT_FALSE(atlas_->pending());
  EXPECT_EQ(builds(), 1);
}

// A text learns the generation of the atlas that draws it: none for what the atlas drawn holds,
// the build under way for characters it takes in, the next build for characters asked for
// later; a build's characters count as drawn once it is taken in, staged builds only then,
// and a character no font has once the build that looked for it is taken in.
TEST_F(FontAtlasTest, ATextLearnsWhichAtlasDrawsIt) {
  built_by_worker();
  EXPECT_EQ(atlas_->want("plain ASCII, Ελληνικά, кириллица, ✓ ▲"), 0u);
  EXPECT_TRUE(atlas_->drawn(0));

  EXPECT_EQ(atlas_->want("侵入"), 1u);
  EXPECT_FALSE(atlas_->drawn(1));
  EXPECT_FALSE(atlas_->update());  // starts the build of generation 1
  EXPECT_EQ(atlas_->want("入 and ASCII"), 1u);
  EXPECT_EQ(atlas_->want("東 \U0010FFFD"), 2u);
  EXPECT_EQ(atlas_->want("侵東"), 2u);
  EXPECT_EQ(atlas_->want("東"), 2u);
  ASSERT_TRUE(wait_for_builds(1));
  EXPECT_FALSE(atlas_->drawn(1)) << "finished, but not taken in yet";
  EXPECT_TRUE(atlas_->update());  // takes generation 1 in, starts 2
  EXPECT_TRUE(atlas_->drawn(1));
  EXPECT_FALSE(atlas_->drawn(2));
  EXPECT_EQ(atlas_->want("侵入"), 0u);
  EXPECT_EQ(atlas_->want("東"), 2u);
  ASSERT_TRUE(wait_for_builds(2));
  EXPECT_TRUE(atlas_->update());
  EXPECT_TRUE(atlas_->drawn(2));
  EXPECT_EQ(atlas_->missing(), 1u);
  EXPECT_EQ(atlas_->want("東 \U0010FFFD"), 0u) << "no font has U+10FFFD: it is as drawn as it gets";

  // A staged build counts once the renderer has made it live.
  atlas_->stage_builds();
  EXPECT_EQ(atlas_->want("화"), 3u);
  EXPECT_FALSE(atlas_->update());
  ASSERT_TRUE(wait_for_builds(3));
  EXPECT_FALSE(atlas_->update());
  ASSERT_TRUE(atlas_->staged().has_value());
  EXPECT_FALSE(atlas_->drawn(3));
  EXPECT_EQ(atlas_->want("화"), 3u);
  EXPECT_TRUE(atlas_->take_staged());
  EXPECT_TRUE(atlas_->drawn(3));
  EXPECT_EQ(atlas_->want("화"), 0u);

  // The harness's build on the caller's thread counts the same way.
  EXPECT_EQ(atlas_->want("낮"), 4u);
  EXPECT_TRUE(atlas_->rebuild());
  EXPECT_TRUE(atlas_->drawn(4));
  EXPECT_EQ(atlas_->want("낮"), 0u);
}

TEST_F(FontAtlasTest, ACharacterNoFontHasIsCountedAndLeftToTheReplacementMark) {
  // The last private-use code point of plane 16, which no installed font draws.
  atlas_->want("\U0010FFFD");
  EXPECT_FALSE(atlas_->rebuild());
  EXPECT_EQ(atlas_->missing(), 1u);
  EXPECT_EQ(atlas_->fonts().body->FindGlyphNoFallback(static_cast<ImWchar>(0x10FFFD)), nullptr);
  // It is looked up once.
  atlas_->want("\U0010FFFD");
  EXPECT_FALSE(atlas_->rebuild());
  EXPECT_EQ(atlas_->missing(), 1u);
}

}  // namespace
}  // namespace tallyport::gui
