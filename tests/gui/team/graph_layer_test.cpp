// The picture the relationship canvas paints far out: the antialiasing of its lines, discs and
// rings, faint strokes in any order against opaque shapes in theirs, and the same bytes on the
// executor's threads as on one.

#include "gui/team/graph/graph_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "support/test_executor.h"

namespace tallyport::gui {
namespace {

constexpr GraphRgb kFaint{145, 151, 164};
constexpr GraphRgb kRed{200, 30, 40};
constexpr GraphRgb kBlue{20, 60, 220};

struct Pixel {
  int r = 0;
  int g = 0;
  int b = 0;
  int a = 0;
  bool operator==(const Pixel&) const = default;
};

Pixel pixel(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

GraphLayerScene scene_of(int width, int height) {
  GraphLayerScene scene;
  scene.width = width;
  scene.height = height;
  scene.faint_colour = kFaint;
  scene.faint_width = 0.7F;
  return scene;
}

LayerStroke line(GraphPoint a, GraphPoint b, float alpha) {
  LayerStroke s;
  s.points = {a, b, GraphPoint{}};
  s.count = 2;
  s.alpha = alpha;
  return s;
}

// A node's disc, of the radius the canvas gives nodes far out.
LayerShape disc(GraphPoint centre, GraphRgb colour) {
  LayerShape shape;
  shape.centre = centre;
  shape.size = 6.5F;
  shape.colour = colour;
  return shape;
}

RgbaImage paint(const GraphLayerScene& scene, base::Executor* executor = nullptr) {
  RgbaImage image;
  std::vector<float> scratch;
  paint_graph_layer(scene, image, scratch, executor);
  return image;
}

int alpha_of(float alpha, float cover) {
  return static_cast<int>(std::lround(alpha * cover * 255.0F));
}

TEST(GraphLayerTest, LinesCoverPixelsAsTheToolkitAntialiasesThem) {
  GraphLayerScene scene = scene_of(20, 12);
  // Along a row of pixel centres: that row only, with flat ends.
  scene.faint.push_back(line({2.0F, 4.5F}, {12.0F, 4.5F}, 0.5F));
  // Down a column a quarter of a pixel right of the centres of column 15.
  scene.faint.push_back(line({15.75F, 1.0F}, {15.75F, 10.0F}, 1.0F));
  const RgbaImage image = paint(scene);
  ASSERT_EQ(image.width, 20);
  ASSERT_EQ(image.height, 12);
  struct Case {
    int x;
    int y;
    int alpha;
  };
  const Case cases[] = {
      {5, 4, alpha_of(0.5F, 1.0F)},
      {5, 3, 0},
      {5, 5, 0},
      {1, 4, 0},
      {12, 4, 0},  // its centre lies past the end
      {11, 4, alpha_of(0.5F, 1.0F)},
      {15, 5, alpha_of(1.0F, 0.75F)},
      {16, 5, alpha_of(1.0F, 0.25F)},
      {14, 5, 0},
      {17, 5, 0},
      {15, 0, 0},  // above the top end
  };
  for (const Case& c : cases) {
    const Pixel p = pixel(image, c.x, c.y);
    EXPECT_EQ(p.a, c.alpha) << c.x << "," << c.y;
    const Pixel expected = c.alpha > 0 ? Pixel{kFaint[0], kFaint[1], kFaint[2], c.alpha} : Pixel{};
    EXPECT_EQ(p, expected) << c.x << "," << c.y;
  }

  // A wider stroke reaches further: 1.7 wide covers 0.35 past the half pixel.
  GraphLayerScene wide = scene_of(8, 8);
  LayerShape stroke;
  stroke.kind = LayerShape::Kind::stroke;
  stroke.stroke = line({0.0F, 4.0F}, {8.0F, 4.0F}, 1.0F);
  stroke.size = 1.7F;
  stroke.colour = kRed;
  wide.shapes.push_back(stroke);
  const RgbaImage thick = paint(wide);
  EXPECT_EQ(pixel(thick, 3, 3).a, alpha_of(1.0F, 0.85F));
  EXPECT_EQ(pixel(thick, 3, 4).a, alpha_of(1.0F, 0.85F));
  EXPECT_EQ(pixel(thick, 3, 2).a, 0);
}

TEST(GraphLayerTest, FaintStrokesComeToTheSamePictureInAnyOrderAndOnAnyThreads) {
  GraphLayerScene scene = scene_of(300, 200);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> x(-20.0F, 320.0F);
  std::uniform_real_distribution<float> y(-20.0F, 220.0F);
  std::uniform_real_distribution<float> alpha(0.1F, 0.9F);
  for (int i = 0; i < 400; ++i) {
    LayerStroke s = line({x(random), y(random)}, {x(random), y(random)}, alpha(random));
    if (i % 3 == 0) {
      s.points[2] = {x(random), y(random)};
      s.count = 3;
    }
    scene.faint.push_back(s);
  }
  for (int i = 0; i < 40; ++i) {
    scene.shapes.push_back(disc({x(random), y(random)}, i % 2 == 0 ? kRed : kBlue));
  }
  const RgbaImage alone = paint(scene);
  const RgbaImage shared = paint(scene, &tallyport::testing::test_executor());
  EXPECT_EQ(alone.pixels, shared.pixels);

  // The strokes over one another in another order: the same bytes but for rounding.
  std::shuffle(scene.faint.begin(), scene.faint.end(), random);
  const RgbaImage shuffled = paint(scene, &tallyport::testing::test_executor());
  int worst = 0;
  for (std::size_t i = 0; i < alone.pixels.size(); ++i) {
    worst = std::max(worst, std::abs(int{alone.pixels[i]} - int{shuffled.pixels[i]}));
  }
  EXPECT_LE(worst, 1);

  // Two faint strokes over one pixel let through what each lets through, multiplied.
  GraphLayerScene two = scene_of(10, 10);
  two.faint.push_back(line({0.0F, 5.5F}, {10.0F, 5.5F}, 0.25F));
  two.faint.push_back(line({5.5F, 0.0F}, {5.5F, 10.0F}, 0.5F));
  EXPECT_EQ(pixel(paint(two), 5, 5).a, static_cast<int>(std::lround((1.0 - 0.75 * 0.5) * 255)));
}

TEST(GraphLayerTest, OpaqueShapesCoverTheFaintStrokesAndOneAnotherInTurn) {
  GraphLayerScene scene = scene_of(60, 40);
  scene.faint.push_back(line({0.0F, 20.5F}, {60.0F, 20.5F}, 0.5F));
  const LayerShape first = disc({20.0F, 20.5F}, kRed);
  const LayerShape second = disc({26.0F, 20.5F}, kBlue);
  LayerShape ring;
  ring.kind = LayerShape::Kind::ring;
  ring.centre = {45.0F, 20.0F};
  ring.radius = 12.0F;
  ring.size = 2.0F;
  ring.colour = kRed;
  scene.shapes = {first, second, ring};
  const RgbaImage image = paint(scene);
  // The first disc's centre, and where the second, painted later, lies over it.
  EXPECT_EQ(pixel(image, 16, 19), (Pixel{kRed[0], kRed[1], kRed[2], 255}));
  EXPECT_EQ(pixel(image, 23, 19), (Pixel{kBlue[0], kBlue[1], kBlue[2], 255}));
  // Just past a disc's edge the faint line shows again; the ring covers its radius only.
  EXPECT_EQ(pixel(image, 12, 20), (Pixel{kFaint[0], kFaint[1], kFaint[2], alpha_of(0.5F, 1.0F)}));
  EXPECT_EQ(pixel(image, 45, 8), (Pixel{kRed[0], kRed[1], kRed[2], 255}));
  EXPECT_EQ(pixel(image, 45, 14), Pixel{});
  EXPECT_EQ(pixel(image, 44, 20), (Pixel{kFaint[0], kFaint[1], kFaint[2], alpha_of(0.5F, 1.0F)}));
  // Half a disc's fringe over the half-covering line: what the two leave of what lies beneath
  // is a quarter, and the colour lies between theirs.
  const Pixel edge = pixel(image, 13, 20);
  EXPECT_NEAR(edge.a, 0.5 * 255 + 0.5 * 128, 1.0);
  EXPECT_GT(edge.r, kFaint[0]);
  EXPECT_LT(edge.g, kFaint[1]);
}

TEST(GraphLayerTest, CroppedToItsShapesThePictureIsTheSameWhereTheyAre) {
  GraphLayerScene scene = scene_of(200, 120);
  scene.faint.push_back(line({40.3F, 30.0F}, {90.0F, 70.6F}, 0.4F));
  scene.shapes.push_back(disc({95.2F, 75.7F}, kBlue));
  const RgbaImage whole = paint(scene);
  GraphLayerScene cropped = scene;
  const GraphLayerCorner corner = crop_graph_layer(cropped);
  EXPECT_EQ(corner.x, 39);  // the line's start, one pixel of reach to its left
  EXPECT_EQ(corner.y, 29);
  EXPECT_EQ(cropped.width, 103 - 39);  // the disc's edge and fringe: 95.2 + 7, rounded up
  EXPECT_EQ(cropped.height, 83 - 29);
  const RgbaImage part = paint(cropped);
  int worst = 0;
  for (int y = 0; y < whole.height; ++y) {
    for (int x = 0; x < whole.width; ++x) {
      const bool inside =
          x >= corner.x && x < corner.x + part.width && y >= corner.y && y < corner.y + part.height;
      const Pixel outer = pixel(whole, x, y);
      if (!inside) {
        EXPECT_EQ(outer, Pixel{}) << x << "," << y;
        continue;
      }
      const Pixel inner = pixel(part, x - corner.x, y - corner.y);
      worst = std::max({worst, std::abs(outer.r - inner.r), std::abs(outer.g - inner.g),
                        std::abs(outer.b - inner.b), std::abs(outer.a - inner.a)});
    }
  }
  EXPECT_LE(worst, 1);

  // Nothing to paint, or all of it outside: nothing kept.
  GraphLayerScene none = scene_of(50, 50);
  crop_graph_layer(none);
  EXPECT_EQ(none.width, 0);
  none = scene_of(50, 50);
  none.faint.push_back(line({-30.0F, -30.0F}, {-10.0F, -5.0F}, 1.0F));
  crop_graph_layer(none);
  EXPECT_EQ(none.width, 0);
}

}  // namespace
}  // namespace tallyport::gui
