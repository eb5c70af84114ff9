// The page's own chrome: the notice bar, modal dialogs and their close guards, the
// confirmation dialog, overflow menus, downloads, the clipboard, and the one pass that
// recomputes which write controls are enabled.

import { $, setText, show } from "./dom.mjs";

// Every write control is enabled or disabled, with its reason, by the rules of its view;
// this runs them all after any change of identity, selection, detail, write state or
// staleness.
export function updatePermissions() {
  for (const hook of permissionHooks) hook();
}

export const permissionHooks = [];

export function showNotice(text, kind = "info", conflict = false) {
  const bar = $("notice");
  bar.dataset.kind = kind;
  setText("notice-text", text);
  show("notice-reload", conflict);
  bar.hidden = false;
  document.body.classList.add("has-notice");
}

export function clearNotice() {
  $("notice").hidden = true;
  setText("notice-text", "");
  show("notice-reload", false);
  document.body.classList.remove("has-notice");
}

// Dialogs that may refuse to close say why; the refusal is shown as a notice.
const closeGuards = {};

// `reason()` says why the dialog `id` may not close now, or nothing.
export function guardClose(id, reason) {
  closeGuards[id] = reason;
}

export function showDialog(id) {
  const dialog = $(id);
  if (dialog && !dialog.open) dialog.showModal();
}

export function closeDialog(id, force = false) {
  const dialog = $(id);
  if (!dialog || !dialog.open) return true;
  if (!force && closeGuards[id]) {
    const reason = closeGuards[id]();
    if (reason) {
      showNotice(reason, "warning");
      return false;
    }
  }
  dialog.close();
  return true;
}

export function closeDialogs() {
  for (const dialog of document.querySelectorAll("dialog")) {
    if (dialog.open) dialog.close();
  }
}

export function confirmAction(title, message, label, danger = true) {
  const dialog = $("confirm-dialog");
  setText("confirm-title", title);
  setText("confirm-message", message);
  const submit = $("confirm-submit");
  submit.textContent = label;
  submit.className = danger ? "danger" : "primary";
  return new Promise((resolve) => {
    let settled = false;
    const finish = (value) => {
      if (settled) return;
      settled = true;
      $("confirm-form").removeEventListener("submit", onSubmit);
      $("confirm-cancel").removeEventListener("click", onCancel);
      dialog.removeEventListener("close", onClose);
      if (dialog.open) dialog.close();
      resolve(value);
    };
    const onSubmit = (event) => {
      event.preventDefault();
      finish(true);
    };
    const onCancel = () => finish(false);
    const onClose = () => finish(false);
    $("confirm-form").addEventListener("submit", onSubmit);
    $("confirm-cancel").addEventListener("click", onCancel);
    dialog.addEventListener("close", onClose);
    showDialog("confirm-dialog");
    $("confirm-cancel").focus();
  });
}

function menus() {
  return Array.from(document.querySelectorAll("details.action-menu"));
}

export function closeMenus(except) {
  for (const menu of menus()) {
    if (menu !== except && menu.open) menu.open = false;
  }
}

function positionMenu(menu) {
  const panel = menu.querySelector(".menu-panel");
  const trigger = menu.querySelector("summary");
  if (!panel || !trigger) return;
  const rect = trigger.getBoundingClientRect();
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const width = Math.max(120, Math.min(250, vw - 16));
  const left = Math.min(Math.max(8, rect.right - width), vw - 8 - width);
  const below = vh - rect.bottom;
  const above = rect.top;
  const up = menu.classList.contains("menu-up")
    ? above >= 120 || above > below
    : below < 120 && above > below;
  panel.style.position = "fixed";
  panel.style.width = width + "px";
  panel.style.left = Math.max(8, left) + "px";
  if (up) {
    panel.style.top = "";
    panel.style.bottom = vh - rect.top + 5 + "px";
    panel.style.maxHeight = Math.max(40, above - 5 - 12) + "px";
  } else {
    panel.style.bottom = "";
    panel.style.top = rect.bottom + 5 + "px";
    panel.style.maxHeight = Math.max(40, below - 5 - 12) + "px";
  }
}

function repositionMenus() {
  for (const menu of menus()) if (menu.open) positionMenu(menu);
}

function bindMenus() {
  for (const menu of menus()) {
    menu.addEventListener("toggle", () => {
      if (menu.open) {
        closeMenus(menu);
        positionMenu(menu);
      }
    });
    menu.addEventListener("click", (event) => {
      const target = event.target.closest("button, a");
      if (target && !target.disabled && menu.querySelector(".menu-panel").contains(target)) {
        menu.open = false;
      }
    });
  }
  document.addEventListener("click", (event) => {
    if (!event.target.closest("details.action-menu")) closeMenus();
  });
  window.addEventListener("resize", repositionMenus);
}

export function downloadBlob(blob, filename) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 30000);
}

export function downloadJson(value, filename) {
  downloadBlob(new Blob([JSON.stringify(value, null, 2) + "\n"], { type: "application/json" }), filename);
}

export async function copy(text, label = "Copied") {
  if (!navigator.clipboard || typeof navigator.clipboard.writeText !== "function") {
    showNotice("Clipboard access is unavailable here. Select the value and copy it with your keyboard.", "warning");
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
    showNotice(label);
  } catch (_) {
    showNotice("Clipboard access is unavailable here. Select the value and copy it with your keyboard.", "warning");
  }
}

// Escape closes an open overflow menu before anything else sees the key; then the views' own
// keys (the review table's) are tried in turn.
function onKeyDown(event) {
  if (event.key === "Escape") {
    const open = menus().find((m) => m.open);
    if (open) {
      event.preventDefault();
      event.stopPropagation();
      open.open = false;
      open.querySelector("summary").focus();
      return;
    }
  }
  for (const hook of keyHooks) if (hook(event)) return;
}

export const keyHooks = [];

export function mountChrome() {
  $("notice-close").addEventListener("click", clearNotice);
  document.addEventListener("keydown", onKeyDown, true);
  bindMenus();
  document.addEventListener("click", (event) => {
    const closer = event.target.closest("[data-close]");
    if (closer) closeDialog(closer.dataset.close);
  });
  for (const dialog of document.querySelectorAll("dialog")) {
    dialog.addEventListener("cancel", (event) => {
      const guard = closeGuards[dialog.id];
      const reason = guard ? guard() : "";
      if (reason) {
        event.preventDefault();
        showNotice(reason, "warning");
      }
    });
  }
}
