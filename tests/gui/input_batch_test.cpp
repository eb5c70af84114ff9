// How one batch of window input is cut into frames.

#include "gui/window/input_batch.h"

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <vector>

namespace tallyport::gui::window {
namespace {

using Kind = InputEvent::Kind;

InputEvent key(int code, int action) { return {Kind::key, code, action}; }
InputEvent button(int action) { return {Kind::mouse_button, GLFW_MOUSE_BUTTON_LEFT, action}; }
InputEvent move(double x) { return {Kind::cursor, 0, 0, 0, 0, x, 10.0}; }
InputEvent typed(int c) { return {Kind::character, c}; }

// In these cases a release that follows a press starts a new portion, so the press gets a frame in
// which it is seen held. A second press of a key just released starts one too, and a cursor move
// does not join a button event that came before it. Presses may share a portion, as Ctrl and S do,
// and so may releases.
TEST(InputBatchTest, WhatAPortionPressesIsSeenDownBeforeAnyRelease) {
  struct Case {
    const char* what;
    std::vector<InputEvent> batch;
    // Number of events in each portion, in order. They add up to the size of the batch, as 2 + 1 +
    // 2 + 1 does for the six events of the two clicks.
    std::vector<std::size_t> portions;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a tap of a key", {key(GLFW_KEY_K, GLFW_PRESS), key(GLFW_KEY_K, GLFW_RELEASE)}, {1, 1}},
      {"Ctrl+S tapped: the release of S ends the first frame, Ctrl's goes with it",
       {key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS), key(GLFW_KEY_S, GLFW_PRESS),
        key(GLFW_KEY_S, GLFW_RELEASE), key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE)},
       {2, 2}},
      {"Ctrl+S with Ctrl let go first, as xdotool sends it: S is seen with Ctrl held",
       {key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS), key(GLFW_KEY_S, GLFW_PRESS),
        key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE), key(GLFW_KEY_S, GLFW_RELEASE)},
       {2, 2}},
      {"the same chord split over two batches: the second batch starts with the S press",
       {key(GLFW_KEY_S, GLFW_PRESS), key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE),
        key(GLFW_KEY_S, GLFW_RELEASE)},
       {1, 2}},
      {"two taps of Down, as a held-down script sends them: each tap is seen",
       {key(GLFW_KEY_DOWN, GLFW_PRESS), key(GLFW_KEY_DOWN, GLFW_RELEASE),
        key(GLFW_KEY_DOWN, GLFW_PRESS), key(GLFW_KEY_DOWN, GLFW_RELEASE)},
       {1, 1, 1, 1}},
      {"a scripted click: move, press, release",
       {move(5), move(40), button(GLFW_PRESS), button(GLFW_RELEASE)},
       {3, 1}},
      {"two clicks in one batch",
       {move(40), button(GLFW_PRESS), button(GLFW_RELEASE), move(90), button(GLFW_PRESS),
        button(GLFW_RELEASE)},
       {2, 1, 2, 1}},
      {"a release then a move away: the release is still over the item",
       {button(GLFW_RELEASE), move(300)},
       {1, 1}},
      {"a press then a move: the move waits for the next frame",
       {button(GLFW_PRESS), move(50), move(60)},
       {1, 2}},
      {"a release of what an earlier batch pressed, and typing, stay in one frame",
       {button(GLFW_RELEASE), key(GLFW_KEY_A, GLFW_RELEASE), typed('a'), typed('b'),
        key(GLFW_KEY_B, GLFW_REPEAT)},
       {5}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> portions;
    std::span<const InputEvent> rest(c.batch);
    // Each pass cuts one portion off the front and goes on with what is left. An empty batch never
    // enters the loop, so its expected list is empty.
    while (!rest.empty()) {
      const std::size_t length = portion_length(rest);
      // A length of zero would leave `rest` as it was and the loop would never end, so the test
      // stops here instead.
      ASSERT_GT(length, 0u) << c.what;
      portions.push_back(length);
      rest = rest.subspan(length);
    }
    EXPECT_EQ(portions, c.portions) << c.what;
  }
}

}  // namespace
}  // namespace tallyport::gui::window
