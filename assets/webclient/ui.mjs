// The page's own chrome: the notice bar, modal dialogs and their close guards, the
// confirmation dialog, overflow menus, downloads, the clipboard, and the one pass that
// recomputes which write controls are enabled.

import { $, node, setText, show } from "./dom.mjs";

// Every write control is enabled or disabled, with its reason, by the rules of its view;
// this runs them all after any change of identity, selection, detail, write state or
// staleness.
export function updatePermissions() {
  for (const hook of permissionHooks) hook();
}

export const permissionHooks = [];

// A notice raised while a dialog is open is shown in that dialog, in a status line of its own:
// the notice bar sits under the dialog's backdrop, out of reach of the eye and of assistive
// technology. A conflict is also kept in the bar, with its reload button, for after the dialog.
export function showNotice(text, kind = "info", conflict = false) {
  const dialog = topDialog();
  if (dialog) {
    showDialogNotice(dialog, text, kind);
    if (!conflict) return;
  }
  const bar = $("notice");
  bar.dataset.kind = kind;
  setText("notice-text", text);
  show("notice-reload", conflict);
  bar.hidden = false;
  document.body.classList.add("has-notice");
}

// A notice that repeats the one shown (a second refused Escape) is emptied and set again a
// moment later, so that assistive technology announces it again.
const REPEAT_NOTICE_MS = 150;

function showDialogNotice(dialog, text, kind) {
  const line = dialog.querySelector(".dialog-notice");
  line.dataset.kind = kind;
  if (line.textContent !== text) {
    line.textContent = text;
    return;
  }
  line.textContent = "";
  window.setTimeout(() => {
    if (dialog.open && line.textContent === "") line.textContent = text;
  }, REPEAT_NOTICE_MS);
}

export function clearNotice() {
  $("notice").hidden = true;
  setText("notice-text", "");
  show("notice-reload", false);
  document.body.classList.remove("has-notice");
  for (const line of document.querySelectorAll(".dialog-notice")) line.textContent = "";
}

// Dialogs that may refuse to close say why; the refusal is shown as a notice.
const closeGuards = {};

// `reason()` says why the dialog `id` may not close now, or nothing.
export function guardClose(id, reason) {
  closeGuards[id] = reason;
}

// The open dialogs, the newest last, and the control that had the focus when each opened.
const openDialogs = [];
const openers = new Map();

function topDialog() {
  for (let i = openDialogs.length - 1; i >= 0; i -= 1) {
    const dialog = $(openDialogs[i]);
    if (dialog && dialog.open) return dialog;
  }
  return document.querySelector("dialog[open]");
}

export function showDialog(id) {
  const dialog = $(id);
  if (!dialog || dialog.open) return;
  const active = document.activeElement;
  openers.set(id, active && active !== document.body ? active : null);
  dialog.showModal();
  openDialogs.push(id);
}

// Whether `control` can take the keyboard focus now: in the page, enabled, shown (not inside a
// closed menu), and not held off by a modal dialog it is not part of.
function focusable(control) {
  if (!control || !control.isConnected || control.disabled || typeof control.focus !== "function") return false;
  if (control.closest("[inert]")) return false;
  const menu = control.closest("details");
  if (menu && !menu.open && control !== menu.querySelector("summary")) return false;
  if (typeof control.checkVisibility === "function" && !control.checkVisibility()) return false;
  const modal = topDialog();
  return !modal || modal.contains(control);
}

// A change that rebuilt, hid or disabled the control that had keyboard focus leaves it nowhere.
export function focusLost() {
  const active = document.activeElement;
  return !active || active === document.body || !focusable(active);
}

const CONTROLS = "a[href], button, input, select, textarea, summary, [tabindex]";

// Notes where `control` stands among the page's controls, before a change that may disable or
// remove it. The function returned moves the focus to the nearest control in the Tab order
// that can take it, the next in reading order first, else the one before, and says whether
// there was one.
export function focusNeighbour(control) {
  const controls = Array.from(document.querySelectorAll(CONTROLS));
  const at = control ? controls.indexOf(control) : -1;
  return () => {
    if (at < 0) return false;
    const nearest = [...controls.slice(at + 1), ...controls.slice(0, at).reverse()];
    const target = nearest.find((c) => c.tabIndex >= 0 && focusable(c));
    if (target) target.focus();
    return Boolean(target);
  };
}

// The closed dialog's opener takes the focus back; where it is gone or disabled, its nearest
// neighbour does: the trigger of the menu that held it, else the workflow's heading, else the
// main region. A control that took the focus meanwhile keeps it.
function returnFocus(id) {
  const opener = openers.get(id);
  openers.delete(id);
  if (!focusLost()) return;
  const menu = opener && opener.closest("details");
  const candidates = [
    opener,
    menu && menu.querySelector("summary"),
    !$("workflow").hidden && $("workflow-name"),
    $("main"),
  ];
  const target = candidates.find(focusable);
  if (target) target.focus();
}

function dialogClosed(dialog) {
  const at = openDialogs.lastIndexOf(dialog.id);
  if (at >= 0) openDialogs.splice(at, 1);
  const line = dialog.querySelector(".dialog-notice");
  line.textContent = "";
  delete line.dataset.kind;
  returnFocus(dialog.id);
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

// Escape closes an open overflow menu before anything else sees the key, and is refused, with
// the reason, by a dialog that may not close now: the browser lets a page refuse only the first
// of several Escapes without a click or key between them, so the key itself is held back. Then
// the views' own keys (the review table's) are tried in turn.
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
    const dialog = topDialog();
    const guard = dialog && closeGuards[dialog.id];
    const reason = guard ? guard() : "";
    if (reason) {
      event.preventDefault();
      event.stopPropagation();
      showNotice(reason, "warning");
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
    const line = node("p", null, "dialog-notice");
    line.id = `${dialog.id}-notice`;
    line.setAttribute("role", "status");
    const head = dialog.querySelector(".dialog-head");
    if (head) head.after(line);
    else (dialog.querySelector("form") || dialog).prepend(line);
    dialog.addEventListener("close", () => dialogClosed(dialog));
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
