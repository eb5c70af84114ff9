#pragma once

// The keyboard's way through the desktop's controls, where the toolkit alone falls short:
// - Tab and Shift+Tab move the focus through one ring of every enabled control of the window
//   (buttons, check boxes, drop-down lists, text fields, section headers, window close
//   buttons …): the menu bar and the tab strip, the view, its side panel, the status strip
//   and the windows standing over them, panel by panel in their place on screen (top to
//   bottom, then left to right), each panel's controls in the order they are drawn, which is
//   their reading order, wrapping at either end. While a pop-up is open the ring is the
//   pop-up's; while a modal dialog stands, the dialog's; from a window floating over the
//   view (the message edit window, Agent requests), that window's: the controls hidden under
//   it are not reached while it stands.
// - Ctrl+Tab and Ctrl+Shift+Tab go from the view to the windows floating over it and back,
//   each entered at the control focused there last, else its first: the view is reached from
//   a floating window without closing it. The toolkit's own Ctrl+Tab window switcher is not
//   used.
// - Controls scrolled out of sight are in the ring: the toolkit tells of every item it lays
//   out, drawn or not, and one reached by Tab is scrolled into view. An item the toolkit
//   skipped before its label was known is taken for a control until it is drawn; one drawn
//   without a label (a bare click area) is remembered as none and passed over. A child window
//   wholly out of sight skips its items: it stands for them, at its place, until it is drawn.
// - The controls drawn inside a `TabGroup` (the rows of a long table) are one stop: Tab enters
//   them at the one last focused there if it is drawn, else the first drawn (a group none of
//   whose members is drawn is scrolled into view first); the arrow keys move among them
//   by their place; the next Tab leaves them. Only the rows the table draws are ever looked
//   at, whatever its length.
// - A group told its rows (a list, a table, a room's messages) is a list: Tab enters it at the
//   first control of the row focused last (Shift+Tab at its last), goes on through that row's
//   controls and then leaves it. Up and Down move one row, PageUp and PageDown a page (the
//   rows in view but one), Home and End (with Ctrl too) to its first and last row, each to the
//   control of the row reached nearest across to the one left (the same column). A list that
//   draws only its rows in view is a `LongList` (gui/focus/long_list.h), which draws the row a key
//   moved to wherever it lies; the focus goes there at the frame's end and scrolls it into
//   view. A key that would move nowhere (Up on the first row) is left to the view. A row taller
//   than the view is read through first: Down and PageDown scroll it while its end lies below
//   the view, Up and PageUp while its start lies above it, and End shows the last row's end;
//   PageDown onto a row taller than the view shows its top first, the last row's too.
// - In an open pop-up (a drop-down list, a menu) Up and Down move to the entry above or below,
//   PageUp and PageDown by its page, Home and End to its first and last.
// - Enter or Space presses the focused control. A text field takes the focus as a click would.
// - The focus is drawn as the toolkit's navigation frame, until the mouse presses something.
//   A control that becomes disabled keeps the frame while the request that disabled it runs,
//   and Tab goes on from its place. Where the focus goes when the window changes under it is
//   `FocusRule`'s to say (below). A pop-up
//   opened from the keyboard has the focus on its first control; closed from the keyboard, it
//   gives the focus back to the control that opened it, unless what it did took the focus
//   elsewhere (a dialog it opened).
// - Escape never reaches a text field being edited, where the toolkit would put back the text
//   it held when it was entered and take the keyboard away: the field keeps what was typed and
//   the keyboard. Whatever is open above it (a picker, a menu, a window) still reads the key
//   and closes.
// The controls are learnt from the toolkit's item hooks, frame by frame; a sink attached
// before (the tests' probe) goes on seeing every item.

#include <imgui.h>

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gui/focus/item_hooks.h"

struct ImGuiWindow;

namespace tallyport::gui {

// One control of the ring as `FocusRule` sees it.
struct RingStop {
  ImGuiID id = 0;
  ImGuiID window = 0;     // the window it stands in, the outermost (a floating window's own)
  bool usable = true;     // a stop: an enabled control
  bool disabled = false;  // a control disabled for now: it holds the focus, Tab goes on from it
  bool in_view = true;    // drawn at least in part within its window's visible area
};

// The ring of one frame and of the frame before, each in ring order, and who held the focus.
struct RingChange {
  std::span<const RingStop> before;
  std::span<const RingStop> now;
  ImGuiID held = 0;         // the control holding the keyboard in the frame before, or 0
  ImGuiID held_window = 0;  // the window the keyboard was in then, or 0
  ImGuiID pointed = 0;      // the control last clicked, when the keyboard held none
  // When a window went: the window the keyboard goes back to, the one under it, and the control
  // last focused there.
  ImGuiID under = 0;
  ImGuiID under_last = 0;
  ImGuiID opened = 0;  // a window over the others that appeared now and takes the keyboard
};

// Where the keyboard focus goes when the window changes under it, for every view and window:
// - The focused control goes (alone, with those around it, or with the whole view it was in):
//   the focus goes to the control now at its place, the first one drawn after the nearest
//   control before it that is still there (what replaced it, a view's first control when the
//   view was replaced), or the next one; when nothing follows it in the ring, the control
//   before it. It never goes back to the ring's start. A control disabled for now is one too
//   (the request that disabled it may just have ended), as a focused control that becomes
//   disabled keeps the focus, but not one that is also out of view, nor one still disabled in
//   a frame where controls disabled in the frame before are enabled again (the request ended
//   and left it disabled: "Publish release" before its confirmation, one's own row's
//   "Manage"). A focused control that ends up so (disabled and out of view, as a list's "Load
//   more" with nothing more pushed below the rows it brought, or left disabled as its request
//   ends, as a decision button with nothing selected) hands the focus on as if it had gone.
// - A window opens over the others: it takes the keyboard's focus, on its first control,
//   unless the keyboard is in it already (it focused its own field as it appeared). When it
//   goes again while the keyboard is in it, the focus goes back to the control it was opened
//   from (or clicked from), or the control now at that one's place; one opened from no control
//   (at the start, or focusing its own field) gives it to the window under it, at the control
//   last focused there or its first. Windows opened from one another give it back in turn.
// Without a window or the toolkit: `KeyboardFocus` feeds it the rings it learns each frame.
class FocusRule {
 public:
  // The control the focus goes to after `change`, or 0 when it stays where it is.
  ImGuiID settle(const RingChange& change);
  // Whether controls disabled in `before` are enabled in `now`: the request that disabled them
  // has ended, so a control still disabled beside them is disabled for what it is ("Publish
  // release" before its confirmation, one's own row's "Manage"), not for now.
  static bool enabled_again(std::span<const RingStop> before, std::span<const RingStop> now);

 private:
  struct OnTop {
    ImGuiID window = 0;
    ImGuiID opener = 0;
    std::vector<ImGuiID> ring;  // the ring's controls when it opened, to find the opener's place
  };
  std::vector<OnTop> on_top_;  // the windows opened over the others, in the order they opened
};

class KeyboardFocus final : public ItemHookSink {
 public:
  // Attaches to the current context, in front of the sink attached before, if any. Without
  // `follow_rule` the focus is left where the toolkit leaves it when the window changes under
  // it (tests, to show what `FocusRule` holds).
  explicit KeyboardFocus(bool follow_rule = true);
  ~KeyboardFocus() override;
  KeyboardFocus(const KeyboardFocus&) = delete;
  KeyboardFocus& operator=(const KeyboardFocus&) = delete;

  // The one attached to the current context, if any.
  static KeyboardFocus* current();

  // At the start of a frame, before any control is drawn. `modal` is the window of the modal
  // dialog standing on top in the frame before, if any: the ring stays inside it.
  void begin_frame(const ImGuiWindow* modal = nullptr);
  // After the last control of the frame.
  void end_frame();
  // True while a move waits for a frame to be drawn (a control reached before it was drawn),
  // and after a frame whose end moved the focus: its frame shows only when drawn again.
  bool wants_frame() const { return probing_ != 0 || moved_at_end_; }

  // The id of the control the keyboard focus is drawn on, or 0.
  ImGuiID focused() const { return shown_; }
  // The lists of the last frame told their rows that drew only some of them though they are no
  // `LongList`: the row the keyboard is on may go undrawn there (the tests fail on one).
  const std::vector<std::string>& lists_drawn_in_part() const { return lists_drawn_in_part_; }
  // At the end of the frame, the focus goes to the control `id` drawn in it, as Tab would
  // take it there (a view's own key into a list it shows).
  void focus_control(ImGuiID id) { requested_ = id; }
  // The control `id`, drawn disabled in this frame for what it is rather than for a request
  // now running (the edit window's Save over a message changed meanwhile), holds no focus:
  // the focus on it goes on as from a control that went.
  void hand_on_from(ImGuiID id) { handed_on_.push_back(id); }
  // The characters typed from this frame on are held for the text field a form opening now
  // gives the keyboard to, and given to it once it takes the typing (`Opening`); let go of
  // when the form's first control takes no typing, or no field takes them soon.
  void hold_typing();
  void let_go_of_typing() { held_typing_.reset(); }

  void item_added(ImGuiContext& context, ImVec2 min, ImVec2 max, ImGuiID id) override;
  void item_info(ImGuiContext& context, ImGuiID id, const char* label, int flags) override;
  KeyboardFocus* keyboard_focus() override { return this; }

 private:
  friend class TabGroup;

  struct Item {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
    ImGuiID focus_scope = 0;
    ImGuiID group = 0;  // the TabGroup it was drawn in, or 0
    ImVec2 min;
    ImVec2 max;
    bool text = false;      // takes typing: a text field
    bool unusable = false;  // disabled, or kept out of the ring by its flags
    bool disabled = false;
    bool labelled = false;          // told its label: a control
    bool clipped = false;           // laid out out of sight, so its label was never told
    bool in_view = true;            // drawn at least in part within its window's visible area
    bool close_button = false;      // a window's title bar "×"
    bool marker = false;            // where a group begins, standing for it while none is drawn
    std::size_t row = 0;            // its row in a list group, counted from 1; 0 for none
    ImGuiWindow* region = nullptr;  // a child window that skipped its items, stood for
    bool stop() const { return !unusable && (labelled || close_button || clipped || marker); }
  };

  const Item* find(const std::vector<Item>& items, ImGuiID id) const;
  // The items of `items` in the ring of this frame, in ring order.
  // With `whole`, every window's, as if no pop-up or modal dialog stood.
  // With `within`, only that window's, unless a pop-up or a modal dialog holds the ring.
  std::vector<const Item*> ring(const std::vector<Item>& items, bool whole = false,
                                const ImGuiWindow* within = nullptr) const;
  // The stop that Tab (forward) or Shift+Tab reaches from `from` in `items`, within the window
  // `within` when given; null when none.
  const Item* next_stop(const std::vector<Item>& items, ImGuiID from, bool forward,
                        const ImGuiWindow* within = nullptr) const;
  // The member a group is entered at, null when none of them is drawn.
  const Item* group_entry(const std::vector<const Item*>& order, ImGuiID group, bool forward) const;
  bool is_stop(const Item& item) const;
  // A control disabled for now, which holds the focus as it would enabled.
  bool held_when_disabled(const Item& item) const;
  void move(bool forward);
  // Ctrl+Tab: to the next (or previous) of the view and the windows floating over it.
  void switch_window(bool forward);
  // The window floating over the view that `item` stands in, if any.
  const ImGuiWindow* floating_root(const Item& item) const;
  bool move_in_group(int key);
  // A key that moves among a list's rows or a pop-up's entries, from the control `from`. At the
  // list's end, a key that would move nowhere is left to the view.
  enum class ListMove { none, moved, at_end };
  ListMove move_in_list(int key, ImGuiID from);
  bool move_in_popup(int key, ImGuiID from);
  // The stops of `group`'s row `row` (from 1) among `items`, in the order they were drawn.
  std::vector<const Item*> row_stops(const std::vector<Item>& items, ImGuiID group,
                                     std::size_t row) const;
  std::size_t row_with_controls(const std::vector<Item>& items, ImGuiID group, std::size_t target,
                                bool ahead) const;
  void reach_row();
  void focus(const Item& item);
  // The window changed under the focus: it goes where `rule_` says.
  void settle_focus();
  bool held_out_of_sight() const;
  // The control holding the keyboard at the end of a frame: the one the focus is drawn on, a
  // text field being typed into, or either while the toolkit's focus stays on it.
  ImGuiID holder() const;
  void stand_in_for_skipped_children();
  // The first (forward) or last control of `region` and the windows inside it.
  const Item* first_inside(const ImGuiWindow* region, bool forward) const;
  void restore_after_popup();

  ImGuiContext* context_ = nullptr;
  ItemHookSink* next_ = nullptr;
  int frame_ = -1;
  std::vector<Item> current_;
  std::vector<Item> last_;                              // the items of the frame drawn last
  ImGuiID group_ = 0;                                   // the TabGroup being drawn
  std::unordered_map<ImGuiID, ImGuiID> group_entry_;    // a group's member focused last
  std::size_t row_ = 0;                                 // the list row being drawn, from 1
  std::unordered_map<ImGuiID, std::size_t> rows_;       // a list group's rows, as last drawn
  std::unordered_map<ImGuiID, std::size_t> entry_row_;  // the row of its member focused last
  // The rows of each list marked in this frame, drawn whether or not they hold a control, with
  // where a `LongList` drew each (screen y, top and bottom; none for a plain list's row), and
  // those of the frame before, which the keys of this frame read.
  struct RowExtent {
    ImGuiWindow* window = nullptr;
    float top = 0.0f;
    float bottom = 0.0f;
  };
  using MarkedRows = std::unordered_map<ImGuiID, std::unordered_map<std::size_t, RowExtent>>;
  MarkedRows rows_marked_;
  MarkedRows rows_marked_before_;
  // A row taller than its list's view, read through by the keys: true when `key` scrolled the
  // view within the row `row` (from 1) of `group` rather than leaving it.
  bool scroll_within_row(int key, ImGuiID group, std::size_t row);
  // The list whose last row End or PageDown reached: its view is scrolled to its end, that
  // row's too, unless PageDown reached a row taller than the view, whose top is shown.
  struct ListEnd {
    ImGuiWindow* window = nullptr;
    ImGuiID group = 0;
    std::size_t row = 0;  // from 1
    bool paging = false;  // reached by PageDown
  };
  ListEnd to_list_end_;
  struct RowRequest {
    ImGuiID group = 0;
    std::size_t row = 0;  // from 1
    float across = 0.0f;  // the centre's x of the control the key moved from
    bool ahead = true;    // towards the list's end
    int frames = 0;
  };
  RowRequest reach_;                   // a row a key moved to that was not drawn
  std::unordered_set<ImGuiID> inert_;  // items drawn without a label
  const ImGuiWindow* modal_ = nullptr;
  ImGuiID shown_ = 0;                            // the control Tab moved to, while its frame shows
  ImGuiID probing_ = 0;                          // a stop reached before it was drawn
  const ImGuiWindow* probing_region_ = nullptr;  // the child window it stands for, if any
  bool probing_forward_ = true;
  int probe_frames_ = 0;
  ImGuiID activate_ = 0;            // a text field reached at a frame's end, to take the keyboard
  ImGuiID requested_ = 0;           // a control asked for by `focus_control`
  std::vector<ImGuiID> handed_on_;  // the controls told of by `hand_on_from` in this frame
  // The control focused last in the view (under 0) and in each window floating over it.
  std::unordered_map<ImGuiID, ImGuiID> last_in_window_;
  bool escape_ = false;        // Escape was pressed in this frame
  bool escaped_ = false;       // or in the frame before, where a window it closed was drawn last
  bool pressed_ = false;       // Enter or Space pressed the focused control in this frame
  bool moved_ = false;         // the focus was moved in this frame
  bool moved_at_end_ = false;  // by the frame's end, after the controls were drawn
  struct OpenPopup {
    ImGuiID popup = 0;
    ImGuiID opener = 0;
  };
  std::vector<OpenPopup> popups_;
  FocusRule rule_;
  bool follow_rule_ = true;
  ImGuiID held_ = 0;                          // `holder()` at the end of the frame before
  ImGuiID pointed_ = 0;                       // else the toolkit's focus then (a click's)
  const ImGuiWindow* held_window_ = nullptr;  // the window the keyboard was in then
  std::vector<const ImGuiWindow*> windows_;   // the outermost windows of the frame before
  int escape_slot_ = -1;  // the key map's Escape while it is held back from a text field
  std::vector<std::string> lists_drawn_in_part_;
  struct HeldTyping {
    std::vector<ImWchar> characters;
    ImGuiID typed_in = 0;  // the text field being typed into as the holding began, if any
    ImGuiID taking = 0;    // a text field given the keyboard since, at the frame's end
    int frames = 0;
  };
  std::optional<HeldTyping> held_typing_;
  void give_held_typing();
  void gather_held_typing();
};

// The controls drawn while it lives are one stop of the keyboard's ring (see above); `name`
// is read in the current ID scope.
class TabGroup {
 public:
  explicit TabGroup(const char* name);
  // A list of `rows` rows, each drawn after its `row` call, every one of them in every frame
  // (a list that draws only those in view is a `LongList`).
  TabGroup(const char* name, std::size_t rows);
  ~TabGroup();
  TabGroup(const TabGroup&) = delete;
  TabGroup& operator=(const TabGroup&) = delete;

  // The controls drawn from here on are those of row `index` (from 0) of the list.
  void row(std::size_t index);

 private:
  friend class LongList;

  // The focus goes to row `index` (from 0) at the frame's end, or to the first row after it
  // with a control, as a list key reaching a row not drawn.
  void reach(std::size_t index);
  // Row `index` was drawn from screen y `top` to `bottom` in the current window.
  void row_drawn(std::size_t index, float top, float bottom);

  // The row a `LongList` draws even where it lies out of view: the one a key moved the focus
  // to, else the one Tab comes back to.
  std::optional<std::size_t> kept_row() const;

  KeyboardFocus* focus_;
  const char* name_;
  ImGuiID id_ = 0;
  ImGuiID outer_ = 0;
  std::size_t outer_row_ = 0;
  std::size_t rows_ = 0;        // told, for a list
  std::size_t drawn_ = 0;       // the rows marked so far
  bool drawn_in_part_ = false;  // a `LongList`'s, which draws the rows in view
};

}  // namespace tallyport::gui
