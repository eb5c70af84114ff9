#include "gui/dialogs/import_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/text.h"
#include "gui/app.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

bool is_large_paste(std::string_view text) {
  if (text.size() > kLargePasteBytes) return true;
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) > kLargePasteLines;
}

std::string large_paste_notice(std::size_t bytes) {
  return fmt::format(
      "Large pasted input ({} KiB) is retained in full but hidden from the editor to keep the UI "
      "responsive.",
      bytes / 1024);
}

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

void App::import_dialog() {
  const float s = scale_;
  modals_.begin("Import indicators", 620.0f * s);
  bool import_pressed = false;
  bool cancel_pressed = modals_.dismissed();

  bold_text(fonts_, "Import indicators");
  gap(10.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(18.0f * s, 8.0f * s));
  if (ImGui::BeginTable("##import_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Review title");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(470.0f * s);
    if (focus_import_title_) {
      ImGui::SetKeyboardFocusHere();
      focus_import_title_ = false;
    }
    text_field("##import_title", import_title_);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Profile");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(250.0f * s);
    if (ImGui::BeginCombo("##import_profile", active_profile_.name.c_str())) {
      if (ImGui::Selectable("Standard review", active_profile_.id == "default")) {
        active_profile_ = model::Profile::default_profile();
      }
      for (std::size_t i = 0; i < profiles_.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const model::Profile& profile = profiles_[i];
        if (ImGui::Selectable(profile.name.c_str(), profile.id == active_profile_.id)) {
          active_profile_ = profile;
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  gap(10.0f * s);

  ImGui::AlignTextToFramePadding();
  bold_text(fonts_, fmt::format("Files ({})", staged_.size()));
  std::optional<std::vector<std::filesystem::path>> chosen_paths;
  ImGui::SameLine();
  if (ImGui::Button("Add files…")) {
    auto chosen = file_dialogs_->open_files();
    if (!chosen) {
      set_notice(kNoFileChooser);
    } else if (*chosen && !(*chosen)->empty()) {
      chosen_paths = std::move(**chosen);
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Add folder…")) {
    auto chosen = file_dialogs_->open_folder();
    if (!chosen) {
      set_notice(kNoFileChooser);
    } else if (*chosen) {
      chosen_paths = std::vector<std::filesystem::path>{std::move(**chosen)};
    }
  }
  if (!staged_.empty()) {
    ImGui::SameLine();
    if (ImGui::Button("Clear")) staged_.clear();
  }
  if (!staged_.empty()) {
    std::optional<std::size_t> remove;
    const float row = 21.0f * s + ImGui::GetStyle().ItemSpacing.y;
    const float height = std::min(102.0f * s, row * static_cast<float>(staged_.size()));
    ImGui::BeginChild("##staged", ImVec2(0.0f, height));
    for (std::size_t i = 0; i < staged_.size(); ++i) {
      const model::SourceInput& source = staged_[i];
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
    if (remove) staged_.erase(staged_.begin() + static_cast<std::ptrdiff_t>(*remove));
  } else {
    coloured_label(
        "Files, nested folders, ZIPs, PCAP, binary strings, PDFs and OCR images (optional "
        "tools).",
        colour::kSecondary);
  }
  gap(8.0f * s);

  ImGui::AlignTextToFramePadding();
  bold_text(fonts_, "Paste");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(250.0f * s);
  text_field_hint("##paste_name", "Source name", pasted_name_);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(100.0f * s);
  const std::string format_name(paste_format_name(pasted_format_));
  if (ImGui::BeginCombo("##paste_format", format_name.c_str())) {
    for (model::InputFormat format :
         {model::InputFormat::text, model::InputFormat::csv, model::InputFormat::json}) {
      const std::string name(paste_format_name(format));
      if (ImGui::Selectable(name.c_str(), format == pasted_format_)) pasted_format_ = format;
    }
    ImGui::EndCombo();
  }
  if (is_large_paste(pasted_text_)) {
    coloured_label(large_paste_notice(pasted_text_.size()), colour::kSecondary);
    if (ImGui::Button("Clear large pasted input")) pasted_text_.clear();
  } else {
    const float rows = ImGui::GetTextLineHeight() * 9.0f + ImGui::GetStyle().FramePadding.y * 2;
    text_area("##pasted", pasted_text_, ImVec2(-1.0f, std::min(rows, 220.0f * s)));
    if (pasted_text_.empty()) {
      // ImGui's multi-line field has no hint of its own.
      ImVec2 at = ImGui::GetItemRectMin();
      const ImGuiStyle& style = ImGui::GetStyle();
      ImGui::GetWindowDrawList()->AddText(
          ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y), colour::kSecondary,
          "Paste report text, strings output, CSV or JSON…");
    }
  }
  gap(8.0f * s);
  ImGui::Separator();

  ImGui::AlignTextToFramePadding();
  coloured_label("20 MiB combined · 200 sources", colour::kSecondary);
  const bool can_import = idle() && (!staged_.empty() || !base::trim(pasted_text_).empty());
  cancel_and_action("Import", can_import, cancel_pressed, import_pressed);
  modals_.end();

  if (chosen_paths) spawn_file_reader(std::move(*chosen_paths));
  if (import_pressed) {
    import_open_ = false;
    request_action(AppAction{AppAction::Analyze{}});
  } else if (cancel_pressed) {
    import_open_ = false;
  }
}

void App::unsaved_changes_dialog() {
  const float s = scale_;
  modals_.begin("Unsaved changes", 390.0f * s);
  bool cancel = modals_.dismissed();
  bool save = false;
  bool discard = false;
  bold_text(fonts_, "Unsaved changes");
  gap(8.0f * s);
  const std::string title = review_ ? review_->title : std::string("this review");
  ImGui::TextWrapped("%s", fmt::format("Save changes to {}?", title).c_str());
  gap(14.0f * s);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  align_right({"Cancel", "Discard", "Save"});
  if (ImGui::Button("Cancel")) cancel = true;
  ImGui::SameLine();
  if (ImGui::Button("Discard")) discard = true;
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle());
  if (ImGui::Button("Save")) save = true;
  ImGui::EndDisabled();
  modals_.end();

  if (save) {
    if (save_review()) {
      AppAction action = std::move(*parked_);
      parked_.reset();
      perform_action(std::move(action));
    }
  } else if (discard) {
    unsaved_ = false;
    AppAction action = std::move(*parked_);
    parked_.reset();
    perform_action(std::move(action));
  } else if (cancel) {
    parked_.reset();
  }
}

}  // namespace tallyport::gui
