// An agent's configuration as the editor checks it before sending, without the page.

export const DEFAULT_AGENT_ENDPOINT = "https://api.openai.com/v1";
export const LOCAL_AGENT_ENDPOINT = "http://127.0.0.1:11434/v1";

// "localhost", "[::1]" or an IPv4 address whose first group is 127 (four groups of 1 to 3
// digits): the hosts a plain HTTP endpoint may name.
function loopbackHost(host) {
  if (host === "localhost" || host === "[::1]") return true;
  const groups = host.split(".");
  return groups.length === 4 && groups.every((g) => /^[0-9]{1,3}$/u.test(g)) && groups[0] === "127";
}

// The configuration to send from the editor's fields, or throws the first rule it breaks, in
// the order the editor checks them. A managed agent's key is added only when one is typed.
export function agentConfig(form) {
  const kind = form.kind;
  const managed = kind === "managed";
  const config = {
    name: form.name.trim(),
    kind,
    enabled: form.enabled,
    description: form.description.trim(),
    instructions: form.instructions.trim(),
    max_output_tokens: managed ? Number(form.maxOutputTokens) : 1024,
    token_limit_field: managed ? form.tokenLimitField : "auto",
  };
  if (!config.name) throw new Error("Give this agent a name the team will recognize.");
  if (kind !== "managed" && kind !== "external") throw new Error("Choose a model connection or an external service.");
  if (managed) {
    config.endpoint = form.endpoint.trim();
    config.model = form.model.trim();
    if (!config.endpoint || !config.model) throw new Error("Enter the provider's API base URL and model ID.");
    let url;
    try {
      url = new URL(config.endpoint);
    } catch (_) {
      throw new Error(`Enter a complete API base URL, such as ${DEFAULT_AGENT_ENDPOINT}.`);
    }
    const scheme = url.protocol;
    const clean = !url.username && !url.password && !url.search && !url.hash && !/[?#]/u.test(config.endpoint);
    const allowed = scheme === "https:" || (scheme === "http:" && loopbackHost(url.hostname));
    if (!clean || !allowed) {
      throw new Error(
        "Use HTTPS for a remote provider or HTTP for loopback, without credentials, a query, or a fragment in the URL."
      );
    }
    const limit = config.max_output_tokens;
    if (!Number.isInteger(limit) || limit < 128 || limit > 4096) {
      throw new Error("Maximum output tokens must be from 128 to 4,096.");
    }
    if (!["auto", "max_tokens", "max_completion_tokens"].includes(config.token_limit_field)) {
      throw new Error("Choose a supported output-limit field.");
    }
    const key = form.key.trim();
    if (key && form.clearKey) throw new Error("Choose either a replacement key or removal of the saved key.");
    if (key) config.api_key = key;
    if (form.clearKey) config.clear_api_key = true;
  }
  return config;
}
