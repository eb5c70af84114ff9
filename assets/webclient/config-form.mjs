// The workflow configuration as the editor reads and writes it, without the page: the default
// of a new workflow, a source's mapping in words, the id that follows a new workflow's name,
// the checks of a configuration before it is sent, and the content of a source confirmed empty.

import { TYPES, clone, lower } from "./format.mjs";

export function defaultConfig() {
  return {
    schema_version: 1,
    id: "",
    name: "",
    profile: {
      schema_version: 1,
      id: "default",
      name: "Standard review",
      allowed_types: TYPES.slice(),
      warning_lists: [],
      require_reason_for_warnings: true,
      require_all_reviewed: true,
      export: {
        defang: true,
        columns: [
          { field: "type", heading: "type" },
          { field: "value", heading: "indicator" },
          { field: "decision", heading: "decision" },
          { field: "reason", heading: "reason" },
          { field: "sources", heading: "sources" },
        ],
      },
    },
    sources: [
      {
        id: "intake",
        format: "csv",
        complete_snapshot: true,
        mapping: { value_field: "indicator", type_field: "type", fixed_kind: null },
      },
    ],
    policy: {
      client_id: "default",
      ttl_days: 30,
      max_removal_percent: 25,
      allow_empty: false,
      require_separate_publisher: true,
      require_reason_for_kept: true,
      block_import_issues: true,
    },
  };
}

export function mappingDescription(source) {
  if (!source || source.format === "text") return "Extract supported indicators from all text.";
  const mapping = source.mapping;
  if (!mapping) return "Explicit indicator mapping required.";
  let text = mapping.fixed_kind
    ? `Value: ${mapping.value_field} · Fixed type: ${mapping.fixed_kind}`
    : `Value: ${mapping.value_field} · Type: ${mapping.type_field}`;
  if (source.format === "json") text += " · Top-level array of objects";
  if (source.format === "csv") text += " · Header row required";
  return text;
}

// A new workflow's id from its name: lower case, every run of other characters than a-z,
// 0-9, "_", "." and "-" one "-", none at either end, at most 100 characters.
export function idFromName(name) {
  return lower(name)
    .replace(/[^a-z0-9_.-]+/gu, "-")
    .replace(/^-+|-+$/gu, "")
    .slice(0, 100);
}

// Why a configuration (read from JSON) cannot fill the editor, or nothing.
export function configShapeError(config) {
  if (
    !config ||
    typeof config !== "object" ||
    !Array.isArray(config.sources) ||
    !config.profile ||
    typeof config.profile !== "object" ||
    !config.policy ||
    typeof config.policy !== "object"
  ) {
    return "Configuration must contain profile, sources, and policy objects.";
  }
  return "";
}

// The configuration to send: `base` with the form's fields put over it (every member the form
// does not show passes unchanged) and the form's sources. `editingId` is the id of the
// workflow being edited, or null for a new one. Throws with the message to show.
export function formConfig(base, form, sources, editingId) {
  const config = clone(base || defaultConfig());
  config.schema_version = 1;
  config.id = form.id.trim();
  config.name = form.name.trim();
  config.policy = Object.assign({}, config.policy, {
    client_id: form.clientId.trim(),
    ttl_days: Number(form.ttlDays),
    max_removal_percent: Number(form.maxRemovalPercent),
    allow_empty: form.allowEmpty,
    require_reason_for_kept: form.requireReasonForKept,
    block_import_issues: form.blockImportIssues,
  });
  config.profile = Object.assign({}, config.profile, {
    require_reason_for_warnings: form.requireReasonForWarnings,
    require_all_reviewed: form.requireAllReviewed,
  });
  if (!sources.length) throw new Error("Add at least one complete-snapshot source.");
  config.sources = sources;
  const ids = sources.map((source) => source.id);
  if (new Set(ids).size !== ids.length) throw new Error("Each source needs a unique ID.");
  if (editingId !== null && config.id !== editingId) throw new Error("An existing workflow’s ID cannot be changed.");
  return config;
}

// A CSV field as the server's reader takes it back: quoted when it holds a comma, a quote or
// a line break, or begins with a byte order mark (which the reader skips at the start).
function csvField(text) {
  if (!/[",\r\n]|^\uFEFF/u.test(text)) return text;
  return `"${text.replace(/"/gu, '""')}"`;
}

// What a source confirmed empty sends, as the desktop sends it: a mapped CSV source its header
// row of the mapped columns (the value column, then the type column when the mapping has one),
// a JSON source an empty array, so that the server reads a complete snapshot without records;
// a text source nothing.
export function emptySnapshotContent(source) {
  if (source && source.format === "json") return "[]";
  const mapping = source && source.format === "csv" ? source.mapping : null;
  if (!mapping) return "";
  const columns = [mapping.value_field];
  if (!mapping.fixed_kind && mapping.type_field && mapping.type_field !== mapping.value_field) {
    columns.push(mapping.type_field);
  }
  return columns.map((column) => csvField(String(column))).join(",") + "\n";
}
