// The team's member directory (GET /api/users, which the loaders fetch): names for the ids
// that other answers carry.

import { roleLabels, shortId } from "./format.mjs";

export const directory = { members: [], refreshedAt: 0 };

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
