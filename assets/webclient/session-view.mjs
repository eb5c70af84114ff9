// Sign-in, sign-out and the header: connecting with a token, refreshing the identity when
// the server answers that a role changed, and forgetting everything at sign-out.

import { HUMAN_ROLES, roleLabels } from "./format.mjs";
import { $, delegate, empty, setText, show } from "./dom.mjs";
import {
  PASTED_AROUND_TOKEN,
  accessRefusal,
  account,
  currentUser,
  forgetStoredToken,
  isAdmin,
  pastedAroundToken,
  signedIn,
  storeToken,
} from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import { clearNotice, closeDialogs, closeMenus, updatePermissions } from "./ui.mjs";
import { api } from "./api.mjs";
import { directory } from "./member-store.mjs";
import { loadAgents, loadMemberDirectory } from "./loaders.mjs";
import { startCollaboration, stopCollaboration } from "./sync.mjs";
import { loadWorkflows, roleChangeHooks, selectWorkflow, signOutHooks } from "./router.mjs";

export async function connect(rawToken) {
  const token = String(rawToken || "").trim();
  if (!token) throw new Error("Enter your individual access token.");
  if (pastedAroundToken(token)) throw new Error(PASTED_AROUND_TOKEN);
  account.token = token;
  account.me = null;
  const identity = await api("/api/me");
  if (account.token !== token) return;
  const refusal = accessRefusal(identity && identity.user);
  if (refusal) throw new Error(refusal);
  account.me = identity;
  storeToken(token);
  $("access-token").value = "";
  show("signin", false);
  show("workspace", true);
  renderHeader();
  show("signout-button", true);
  show("api-help-button", true);
  show("workspace-menu", true);
  const admin = isAdmin();
  show("members-button", admin);
  show("agents-button", admin);
  show("admin-center-button", admin);
  updatePermissions();
  // A failed agent list does not fail the sign-in; the workflows and the directory do.
  await Promise.all([loadWorkflows(), loadMemberDirectory(), loadAgents(true).catch(() => {})]);
  if (account.token !== token) return;
  if (workspace.list.length > 0) selectWorkflow(workspace.list[0].id).catch(() => {});
  startCollaboration();
}

function renderHeader() {
  const me = account.me || {};
  const user = currentUser();
  setText("team-name", (me.team && me.team.name) || "Tallyport team");
  setText("account-name", user.name || "Team member");
  const role = $("account-role");
  role.textContent = roleLabels[user.role] || user.role || "";
  role.hidden = !user.role;
}

export function signOut(message = "") {
  stopCollaboration();
  account.token = "";
  account.me = null;
  workspace.detail = null;
  workspace.currentId = null;
  workspace.list = [];
  directory.members = [];
  workspace.workflowListRequest += 1;
  workspace.publicationStatusRequest += 1;
  workspace.requestId += 1;
  account.mutating = false;
  account.identityRefreshing = false;
  workspace.stale = false;
  forgetStoredToken();
  closeDialogs();
  closeMenus();
  clearNotice();
  for (const id of ["workspace-menu", "workspace", "collaboration-toggle", "admin-center-button"]) {
    show(id, false);
  }
  for (const id of ["agents-button", "members-button", "api-help-button", "signout-button"]) show(id, false);
  setText("account-name", "");
  show("account-role", false);
  setText("team-name", "Shared workspace");
  show("signin", true);
  setText("signin-error", message);
  for (const hook of signOutHooks) hook();
  empty($("workflow-list"));
  show("workflow", false);
  show("welcome", true);
  updatePermissions();
  $("access-token").focus();
}

async function submitSignIn(event) {
  event.preventDefault();
  const submit = $("signin-submit");
  submit.disabled = true;
  setText("signin-error", "");
  try {
    await connect($("access-token").value);
  } catch (error) {
    signOut((error && error.message) || "The request could not be completed.");
  } finally {
    submit.disabled = false;
  }
}

export async function refreshSessionIdentity() {
  if (account.identityRefreshing || !signedIn()) return;
  account.identityRefreshing = true;
  const token = account.token;
  const userId = currentUser().id;
  const epoch = collaboration.epoch;
  try {
    const identity = await api("/api/me", { quiet: true });
    if (account.token === token && currentUser().id === userId && collaboration.epoch === epoch) {
      applySessionIdentity(identity);
    }
  } finally {
    if (account.token === token) account.identityRefreshing = false;
  }
}

export function applySessionIdentity(snapshot) {
  if (!snapshot || !snapshot.user || !signedIn()) return;
  const user = snapshot.user;
  const kept = currentUser();
  if (user.id !== kept.id) return;
  if (HUMAN_ROLES.includes(user.role)) {
    if (user.role === "feed_reader" || (user.kind && user.kind !== "human")) {
      signOut("Your account no longer has workbench access. Ask an administrator for the appropriate role.");
      return;
    }
  }
  const nameChanged = user.name !== kept.name;
  const roleChanged = user.role !== kept.role;
  account.me = Object.assign({}, account.me, { user: Object.assign({}, kept, user) });
  if (snapshot.team) account.me.team = snapshot.team;
  if (nameChanged || roleChanged) {
    renderHeader();
    const admin = isAdmin();
    show("members-button", admin);
    show("agents-button", admin);
    show("admin-center-button", admin);
  }
  if (roleChanged) for (const hook of roleChangeHooks) hook();
  updatePermissions();
  for (const hook of identityHooks) hook();
}

const identityHooks = [];

export function mountSession() {
  delegate($("signin"), { submit: { "#signin-form": submitSignIn } });
  // Sign out sits in the header's account menu, outside the sign-in page.
  $("signout-button").addEventListener("click", () => signOut());
}
