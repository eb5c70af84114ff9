// The team's member directory (GET /api/users): names for the ids that other answers carry.

import { roleLabels, shortId } from "./format.mjs";
import { account } from "./session-store.mjs";
import { api } from "./api.mjs";

export const directory = { members: [], refreshedAt: 0 };

export async function loadMemberDirectory() {
  const token = account.token;
  const answer = await api("/api/users", { quiet: true });
  if (account.token !== token) return;
  directory.members = Array.isArray(answer && answer.users) ? answer.users : [];
  directory.refreshedAt = Date.now();
  for (const hook of directoryHooks) hook();
}

// The members dialog and the admin center redraw from a new directory.
export const directoryHooks = [];

export function memberName(id) {
  const member = directory.members.find((m) => m.id === id);
  return member ? member.name : shortId(id);
}

export function accountRoleText(member) {
  if (member.kind === "external_agent" || member.kind === "external") return "External agent";
  if (member.kind && member.kind !== "human") return "AI agent";
  return roleLabels[member.role] || member.role;
}

export function isHuman(member) {
  return !member.kind || member.kind === "human";
}

export function isExternalAgent(member) {
  return member.kind === "external_agent" || member.kind === "external";
}
