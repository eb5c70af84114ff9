// The members dialog: the directory table, creating members with their one-time token,
// role changes, token resets and revocation.

import { HUMAN_ROLES, apiPath, lower, roleDescriptions, roleLabels, shortDate } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node, setDisabledReason, setText, show } from "./dom.mjs";
import { account, currentUser, isAdmin, signedIn } from "./session-store.mjs";
import {
  confirmAction,
  copy,
  focusLost,
  focusNeighbour,
  guardClose,
  permissionHooks,
  showDialog,
  showNotice,
  updatePermissions,
} from "./ui.mjs";
import { api, mutation } from "./api.mjs";
import { accountRoleText, directory, directoryHooks, isExternalAgent, isHuman } from "./member-store.mjs";
import { loadMemberDirectory } from "./loaders.mjs";
import { provide, renderAdminSummary, signOutHooks } from "./router.mjs";

// The one-time token on show, until the administrator has saved it.
const memberState = { token: "" };

export async function openMembers(role) {
  setText("member-error", "");
  if (role) {
    $("member-role").value = role;
    renderRoleDescription();
  }
  showDialog("members-dialog");
  renderMembersTable();
  if (role) $("member-name").focus();
  try {
    await loadMemberDirectory();
  } catch (error) {
    setText("member-error", error.message || "The request could not be completed.");
  }
  renderMembersTable();
}

function renderRoleDescription() {
  setText("role-description", roleDescriptions[$("member-role").value] || "");
}

// The control of a member's row that has the focus, as `[member id, selector]`, to find it
// again in the rebuilt table.
function focusedRowControl(body) {
  const active = document.activeElement;
  const row = active && body.contains(active) ? active.closest("tr") : null;
  if (!row) return null;
  const selector = active.dataset.action ? `[data-action="${active.dataset.action}"]` : active.tagName.toLowerCase();
  return [row.dataset.member, selector];
}

function renderMembersTable() {
  const body = $("member-list");
  const focused = focusedRowControl(body);
  const neighbours = focusNeighbour(document.activeElement);
  const search = lower($("member-search").value.trim());
  const me = currentUser();
  const fragment = document.createDocumentFragment();
  for (const member of directory.members) {
    if (search && !lower(`${member.name} ${member.role} ${member.kind || ""}`).includes(search)) continue;
    const row = node("tr");
    row.dataset.member = member.id;
    const name = node("td", member.id === me.id ? `${member.name} (you)` : member.name, "member-name");
    if (member.revoked_at) name.classList.add("revoked");
    const roleCell = node("td");
    const human = isHuman(member);
    if (human && !member.revoked_at && member.id !== me.id) {
      const select = node("select");
      select.dataset.memberWrite = "role";
      select.setAttribute("aria-label", `Role for ${member.name}`);
      for (const role of HUMAN_ROLES) {
        const option = node("option", roleLabels[role]);
        option.value = role;
        select.append(option);
      }
      select.value = member.role;
      roleCell.append(select);
    } else {
      roleCell.textContent = accountRoleText(member);
    }
    const created = node("td", shortDate(member.created_at), "mono-small member-created");
    const access = node("td", null, "member-access");
    if (member.revoked_at) {
      access.append(node("span", `Revoked ${shortDate(member.revoked_at)}`, "muted"));
    } else {
      const revoke = actionButton("Revoke", "member-revoke", "small danger");
      revoke.dataset.revoke = member.id;
      revoke.setAttribute("aria-label", `Revoke ${member.name}`);
      access.append(revoke);
      if (member.id !== me.id && (human || isExternalAgent(member))) {
        const reset = actionButton("Reset token", "member-reset", "small");
        reset.dataset.memberWrite = "reset";
        reset.setAttribute("aria-label", `Reset token for ${member.name}`);
        access.append(reset);
      }
    }
    append(row, name, roleCell, created, access);
    fragment.append(row);
  }
  empty(body).append(fragment);
  renderAdminSummary();
  updatePermissions();
  // The focus stays on the same control of the same member; where the control went (a revoked
  // member has none), on the nearest one.
  if (focused && focusLost()) {
    const row = body.querySelector(`tr[data-member="${CSS.escape(focused[0])}"]`);
    const again = row && row.querySelector(focused[1]);
    if (again && !again.disabled) again.focus();
    else neighbours();
  }
}

function showMemberToken(token) {
  memberState.token = token;
  $("new-member-token").value = token;
  show("new-token-box", true);
  const field = $("new-member-token");
  field.focus();
  field.select();
}

function clearMemberToken() {
  const neighbours = focusNeighbour(document.activeElement);
  memberState.token = "";
  $("new-member-token").value = "";
  show("new-token-box", false);
  if (focusLost()) neighbours();
}

async function changeMemberRole(member, select) {
  const role = select.value;
  select.value = member.role;
  const confirmed = await confirmAction(
    "Change member role",
    `Change ${member.name} to ${roleLabels[role] || role}?`,
    "Change role",
    false
  );
  if (!confirmed) return;
  setText("member-error", "");
  await mutation(async () => {
    await api(apiPath("/api/users/{id}", member.id), { method: "PUT", body: { role } });
    await loadMemberDirectory();
    renderMembersTable();
  }, "member-error");
}

async function createMember(event) {
  event.preventDefault();
  setText("member-error", "");
  if (memberState.token) {
    setText("member-error", "Save or dismiss the current one-time token before creating another member.");
    return;
  }
  const name = $("member-name").value.trim();
  const role = $("member-role").value;
  await mutation(async () => {
    const answer = await api("/api/users", { method: "POST", body: { name, role } });
    $("member-name").value = "";
    await loadMemberDirectory().catch(() => {});
    renderMembersTable();
    showMemberToken(answer.token);
  }, "member-error");
}

async function resetMember(member) {
  setText("member-error", "");
  if (memberState.token) {
    setText("member-error", "Save or dismiss the current token first.");
    return;
  }
  const confirmed = await confirmAction(
    "Reset access token",
    `Replace ${member.name}’s token? Their existing identity and review history will be preserved.`,
    "Reset token"
  );
  if (!confirmed) return;
  await mutation(async () => {
    const answer = await api(apiPath("/api/users/{id}/rotate", member.id), {
      method: "POST",
      body: isHuman(member) ? undefined : {},
    });
    showMemberToken(answer.token);
    await loadMemberDirectory().catch(() => {});
    renderMembersTable();
    $("new-member-token").select();
  }, "member-error");
}

async function revokeMember(member) {
  if (member.id === currentUser().id) return;
  setText("member-error", "");
  const confirmed = await confirmAction(
    "Revoke member access",
    `Revoke ${member.name}’s token immediately? Existing attributed review and audit records remain available.`,
    "Revoke access"
  );
  if (!confirmed) return;
  await mutation(async () => {
    await api(apiPath("/api/users/{id}", member.id), { method: "DELETE" });
    await loadMemberDirectory().catch(() => {});
    renderMembersTable();
    showNotice(`Access revoked for ${member.name}.`);
  }, "member-error");
}

function memberPermissions() {
  const admin = signedIn() && isAdmin();
  const writing = account.mutating;
  setDisabledReason(
    "member-submit",
    !admin ? "Only administrators can add members." : writing ? "Wait for the current change to finish." : ""
  );
  for (const revoke of document.querySelectorAll("#member-list button[data-revoke]")) {
    const self = revoke.dataset.revoke === currentUser().id;
    setDisabledReason(
      revoke,
      self ? "Use another administrator to revoke your current account." : writing ? "Wait for the current change to finish." : ""
    );
  }
  for (const control of document.querySelectorAll("#member-list [data-member-write]")) {
    setDisabledReason(control, writing ? "Wait for the current change to finish." : "");
  }
}

export function mountMembers() {
  permissionHooks.push(memberPermissions);
  directoryHooks.push(() => {
    if ($("members-dialog").open) renderMembersTable();
  });
  signOutHooks.push(() => {
    clearMemberToken();
    empty($("member-list"));
  });
  guardClose("members-dialog", () =>
    memberState.token ? "Save the one-time token and choose “I have saved it” before closing." : ""
  );
  $("member-role").value = "reviewer";
  renderRoleDescription();
  $("members-button").addEventListener("click", () => openMembers());
  // A member's row names the member its controls act on.
  const listed = (handler) => (event, control) => {
    const id = control.closest("tr").dataset.member;
    const member = directory.members.find((m) => m.id === id);
    if (member) handler(member, control);
  };
  delegate($("members-dialog"), {
    input: { "#member-search": renderMembersTable },
    change: {
      "#member-role": renderRoleDescription,
      '#member-list select[data-member-write="role"]': listed(changeMemberRole),
    },
    submit: { "#member-form": createMember },
    click: {
      "#copy-member-token": () =>
        copy($("new-member-token").value, "Member token copied. Store it securely before dismissing it."),
      "#dismiss-member-token": clearMemberToken,
      '#member-list [data-action="member-revoke"]': listed(revokeMember),
      '#member-list [data-action="member-reset"]': listed(resetMember),
    },
  });
}

provide({ openMembers });
