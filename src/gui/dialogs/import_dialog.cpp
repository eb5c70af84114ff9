/*
 * Lays out three modals: the import form, the question about unsaved changes and the question
 * about closing during work. Each notes its closing buttons in local flags and acts on them after
 * modals.end. The import form edits WorkState directly, hands chosen paths to the workspace's file
 * reader and asks the workspace for an analysis; the unsaved question resumes or drops the action
 * parked in WorkState. None of the three checks whether it should be open, so the caller must draw
 * each only while it is wanted.
 */
#include "gui/dialogs/import_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/text.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/views/profiles_state.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workspace.h"

namespace tallyport::gui {

// The size test comes first, so the count of line feeds never scans more than kLargePasteBytes,
// which matters because the import form asks in every frame. Both limits are inclusive: 2000 line
// feeds still count as small, 2001 do not.
bool is_large_paste(std::string_view text) {
  if (text.size() > kLargePasteBytes) return true;
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) > kLargePasteLines;
}

// The division rounds down, so 200000 bytes are shown as 195 KiB.
std::string large_paste_notice(std::size_t bytes) {
  return fmt::format(
      "Large pasted input ({} KiB) is retained in full but hidden from the editor to keep the UI "
      "responsive.",
      bytes / 1024);
}

// Without a default case, a compiler that warns about unhandled enum values points here when a
// format is added. Whatever is neither CSV nor JSON reads as plain text.
std::string_view paste_format_name(model::InputFormat format) {
  switch (format) {
    case model::InputFormat::csv:
      return "CSV";
    case model::InputFormat::json:
      return "JSON";
    case model::InputFormat::text:
      break;
  }
  return "Plain text";
}

void Dialogs::import_title_and_profile() {
  const float s = shell_.scale;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(18.0f * s, 8.0f * s));
  if (ImGui::BeginTable("##import_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Review title");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(470.0f * s);
    // SetKeyboardFocusHere aims at the next widget, so it has to come right before the title
    // field. Clearing the flag makes it happen once; otherwise the field would take the keyboard
    // back in every frame.
    if (state_.focus_import_title) {
      ImGui::SetKeyboardFocusHere();
      state_.focus_import_title = false;
    }
    text_field("##import_title", work_.import_title);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Profile");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(250.0f * s);
    if (begin_combo("##import_profile", work_.active_profile.name.c_str())) {
      if (ImGui::Selectable("Standard review", work_.active_profile.id == "default")) {
        work_.active_profile = model::Profile::default_profile();
      }
      for (std::size_t i = 0; i < profiles_.profiles.size(); ++i) {
        // Two stored profiles may share a name, and ImGui derives a widget's id from its label, so
        // the index keeps the entries apart.
        ImGui::PushID(static_cast<int>(i));
        const model::Profile& profile = profiles_.profiles[i];
        if (ImGui::Selectable(profile.name.c_str(), profile.id == work_.active_profile.id)) {
          work_.active_profile = profile;
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// Passes picked paths out through `chosen_paths` instead of reading them here, so that the caller
// can start the reader once the modal has ended. The argument stays untouched when the chooser
// fails or is dismissed.
void Dialogs::import_files(std::optional<std::vector<std::filesystem::path>>& chosen_paths) {
  const float s = shell_.scale;
  ImGui::AlignTextToFramePadding();
  bold_text(shell_.fonts, fmt::format("Files ({})", work_.staged.size()));
  ImGui::SameLine();
  if (ImGui::Button("Add files…")) {
    auto chosen = shell_.file_dialogs->open_files();
    // An error means that no chooser could be used and is reported; a dismissed chooser or an
    // empty list changes nothing.
    if (!chosen) {
      shell_.status.set_notice(kNoFileChooser);
    } else if (*chosen && !(*chosen)->empty()) {
      chosen_paths = std::move(**chosen);
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Add folder…")) {
    auto chosen = shell_.file_dialogs->open_folder();
    if (!chosen) {
      shell_.status.set_notice(kNoFileChooser);
    } else if (*chosen) {
      // A folder travels as a list of one path, so files and folders share the same way to the
      // reader.
      chosen_paths = std::vector<std::filesystem::path>{std::move(**chosen)};
    }
  }
  if (!work_.staged.empty()) {
    ImGui::SameLine();
    if (ImGui::Button("Clear")) work_.staged.clear();
  }
  if (!work_.staged.empty()) {
    // The × button only notes its row. Erasing inside the loop would shift the later entries while
    // their rows are still being drawn.
    std::optional<std::size_t> remove;
    const float row = 21.0f * s + ImGui::GetStyle().ItemSpacing.y;
    // The list grows with its rows up to a cap and scrolls beyond it. At scale 1 with an item
    // spacing of 4, a row takes 25, so four rows need 100 and a fifth is cut off at 102.
    const float height = std::min(102.0f * s, row * static_cast<float>(work_.staged.size()));
    ImGui::BeginChild("##staged", ImVec2(0.0f, height));
    // One stop of Tab, a list the keys move through.
    TabGroup rows_stop("##staged_rows", work_.staged.size());
    for (std::size_t i = 0; i < work_.staged.size(); ++i) {
      const model::SourceInput& source = work_.staged[i];
      rows_stop.row(i);
      // Each × button has the same label, so the pushed index is what tells them apart.
      ImGui::PushID(static_cast<int>(i));
      ImGui::AlignTextToFramePadding();
      ellipsis_label(source.name, 400.0f * s, colour::kText);
      ImGui::SameLine(410.0f * s);
      coloured_label(
          fmt::format("{} · {} bytes", paste_format_name(source.format), source.content.size()),
          colour::kSecondary);
      ImGui::SameLine();
      if (ImGui::SmallButton("×")) remove = i;
      ImGui::PopID();
    }
    ImGui::EndChild();
    if (remove) work_.staged.erase(work_.staged.begin() + static_cast<std::ptrdiff_t>(*remove));
  } else {
    coloured_label(
        "Files, nested folders, ZIPs, PCAP, binary strings, PDFs and OCR images (optional "
        "tools).",
        colour::kSecondary);
  }
}

void Dialogs::import_paste() {
  const float s = shell_.scale;
  ImGui::AlignTextToFramePadding();
  bold_text(shell_.fonts, "Paste");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(250.0f * s);
  text_field_hint("##paste_name", "Source name", work_.pasted_name);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(100.0f * s);
  const std::string format_name(paste_format_name(work_.pasted_format));
  if (begin_combo("##paste_format", format_name.c_str())) {
    for (model::InputFormat format :
         {model::InputFormat::text, model::InputFormat::csv, model::InputFormat::json}) {
      const std::string name(paste_format_name(format));
      if (ImGui::Selectable(name.c_str(), format == work_.pasted_format))
        work_.pasted_format = format;
    }
    ImGui::EndCombo();
  }
  // Decided anew in each frame, so clearing the text brings the editor back in the next one. The
  // hidden text stays in `pasted_text` and still counts as something to import.
  if (is_large_paste(work_.pasted_text)) {
    coloured_label(large_paste_notice(work_.pasted_text.size()), colour::kSecondary);
    if (ImGui::Button("Clear large pasted input")) work_.pasted_text.clear();
  } else {
    const float rows = ImGui::GetTextLineHeight() * 9.0f + ImGui::GetStyle().FramePadding.y * 2;
    text_area("##pasted", work_.pasted_text, ImVec2(-1.0f, std::min(rows, 220.0f * s)));
    // GetItemRectMin answers for the last item, so this must directly follow the text area. The
    // hint is only painted over the field and never becomes part of the pasted text.
    if (work_.pasted_text.empty()) {
      // ImGui's multi-line field has no hint of its own.
      ImVec2 at = ImGui::GetItemRectMin();
      const ImGuiStyle& style = ImGui::GetStyle();
      ImGui::GetWindowDrawList()->AddText(
          ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y), colour::kSecondary,
          "Paste report text, strings output, CSV or JSON…");
    }
  }
}

void Dialogs::import_dialog() {
  const float s = shell_.scale;
  shell_.modals.begin("Import indicators", 620.0f * s);
  bool import_pressed = false;
  bool cancel_pressed = shell_.modals.dismissed();

  bold_text(shell_.fonts, "Import indicators");
  gap(10.0f * s);
  import_title_and_profile();
  gap(10.0f * s);

  std::optional<std::vector<std::filesystem::path>> chosen_paths;
  import_files(chosen_paths);
  gap(8.0f * s);

  import_paste();
  gap(8.0f * s);
  ImGui::Separator();

  ImGui::AlignTextToFramePadding();
  coloured_label("20 MiB combined · 200 sources", colour::kSecondary);
  // Either staged files or pasted text is enough, but a paste of nothing but white space does not
  // count.
  const bool can_import =
      work_.idle() && (!work_.staged.empty() || !base::trim(work_.pasted_text).empty());
  cancel_and_action("Import", can_import, cancel_pressed, import_pressed);
  shell_.modals.end();

  // Handled apart from the buttons below: picking files leaves the dialog open for more choices.
  if (chosen_paths) workspace_.spawn_file_reader(std::move(*chosen_paths));
  if (import_pressed) {
    state_.import_open = false;
    workspace_.request_action(AppAction{AppAction::Analyze{}});
  } else if (cancel_pressed) {
    state_.import_open = false;
  }
}

// Needs an action in `work_.parked`, since both Save and Discard dereference it without a test.
void Dialogs::unsaved_changes_dialog() {
  const float s = shell_.scale;
  shell_.modals.begin("Unsaved changes", 390.0f * s);
  bool cancel = shell_.modals.dismissed();
  bool save = false;
  bool discard = false;
  bold_text(shell_.fonts, "Unsaved changes");
  gap(8.0f * s);
  const std::string title = work_.review ? work_.review->title : std::string("this review");
  ImGui::TextWrapped("%s", fmt::format("Save changes to {}?", title).c_str());
  gap(14.0f * s);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  align_right({"Cancel", "Discard", "Save"});
  if (ImGui::Button("Cancel")) cancel = true;
  ImGui::SameLine();
  if (ImGui::Button("Discard")) discard = true;
  ImGui::SameLine();
  // Saving has to wait until no work runs; Discard and Cancel stay available meanwhile.
  ImGui::BeginDisabled(!work_.idle());
  if (ImGui::Button("Save")) save = true;
  ImGui::EndDisabled();
  shell_.modals.end();

  if (save) {
    // When the save fails, the action stays parked, so the analyst can try again, discard or
    // cancel.
    if (workspace_.save_review()) {
      // The action is taken out and the slot emptied before it runs. Resetting the slot afterwards
      // would drop anything that the action had parked itself.
      AppAction action = std::move(*work_.parked);
      work_.parked.reset();
      workspace_.perform_action(std::move(action));
    }
  } else if (discard) {
    // Cleared before the action runs, so that it no longer finds the discarded edits marked as
    // unsaved.
    work_.unsaved = false;
    AppAction action = std::move(*work_.parked);
    work_.parked.reset();
    workspace_.perform_action(std::move(action));
  } else if (cancel) {
    work_.parked.reset();
  }
}

void Dialogs::busy_close_dialog() {
  const float s = shell_.scale;
  shell_.modals.begin("Work in progress", 390.0f * s);
  bool cancel = shell_.modals.dismissed();
  bool close = false;
  bold_text(shell_.fonts, "Work in progress");
  gap(8.0f * s);
  ImGui::TextWrapped("%s", std::string(kBusyCloseQuestion).c_str());
  gap(14.0f * s);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  align_right({"Cancel", "Close when finished"});
  if (ImGui::Button("Cancel")) cancel = true;
  ImGui::SameLine();
  if (ImGui::Button("Close when finished")) close = true;
  shell_.modals.end();

  // Closing only records the wish and says so in the status; the running work is not stopped here.
  // Cancel takes the question away and leaves `close_when_idle` as it was.
  if (close) {
    state_.busy_close_open = false;
    state_.close_when_idle = true;
    shell_.status.set_notice(kClosesWhenFinished);
  } else if (cancel) {
    state_.busy_close_open = false;
  }
}

}  // namespace tallyport::gui
