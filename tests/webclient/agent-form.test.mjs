// An agent's configuration as the editor checks it before sending: the first rule broken
// wins, a plain HTTP endpoint only on loopback, the output limit's range, and the key.
import { test } from "node:test";
import assert from "node:assert/strict";
import { agentConfig } from "../../assets/webclient/agent-form.mjs";

const managed = {
  kind: "managed",
  name: " Case analyst ",
  enabled: true,
  description: "",
  instructions: " Explain. ",
  maxOutputTokens: "1024",
  tokenLimitField: "auto",
  endpoint: " https://models.example/v1 ",
  model: " gpt ",
  key: "",
  clearKey: false,
};

test("a managed agent's configuration, with a typed key or its removal", () => {
  assert.deepEqual(agentConfig(managed), {
    name: "Case analyst",
    kind: "managed",
    enabled: true,
    description: "",
    instructions: "Explain.",
    max_output_tokens: 1024,
    token_limit_field: "auto",
    endpoint: "https://models.example/v1",
    model: "gpt",
  });
  assert.equal(agentConfig({ ...managed, key: " sk-1 " }).api_key, "sk-1");
  assert.equal(agentConfig({ ...managed, clearKey: true }).clear_api_key, true);
  const external = agentConfig({ ...managed, kind: "external", endpoint: "", maxOutputTokens: "9", key: "sk" });
  assert.deepEqual([external.max_output_tokens, external.token_limit_field, "endpoint" in external, "api_key" in external], [1024, "auto", false, false]);
});

test("endpoints, output limits and fields the editor accepts or refuses", () => {
  const https = "Use HTTPS for a remote provider or HTTP for loopback, without credentials, a query, or a fragment in the URL.";
  const cases = [
    [{ name: " " }, "Give this agent a name the team will recognize."],
    [{ kind: "robot" }, "Choose a model connection or an external service."],
    [{ model: "" }, "Enter the provider's API base URL and model ID."],
    [{ endpoint: "models.example/v1" }, "Enter a complete API base URL, such as https://api.openai.com/v1."],
    [{ endpoint: "http://models.example/v1" }, https],
    [{ endpoint: "http://10.0.0.5:11434/v1" }, https],
    [{ endpoint: "https://user:secret@models.example/v1" }, https],
    [{ endpoint: "https://models.example/v1?key=1" }, https],
    [{ endpoint: "https://models.example/v1#top" }, https],
    [{ endpoint: "http://127.0.0.1:11434/v1" }, null],
    [{ endpoint: "http://localhost:8080/v1" }, null],
    [{ endpoint: "http://[::1]:8080/v1" }, null],
    [{ maxOutputTokens: "4097" }, "Maximum output tokens must be from 128 to 4,096."],
    [{ maxOutputTokens: "127" }, "Maximum output tokens must be from 128 to 4,096."],
    [{ maxOutputTokens: "512.5" }, "Maximum output tokens must be from 128 to 4,096."],
    [{ maxOutputTokens: "128" }, null],
    [{ maxOutputTokens: "4096" }, null],
    [{ tokenLimitField: "max_output" }, "Choose a supported output-limit field."],
    [{ key: "sk-1", clearKey: true }, "Choose either a replacement key or removal of the saved key."],
  ];
  for (const [change, message] of cases) {
    const form = { ...managed, ...change };
    if (message) assert.throws(() => agentConfig(form), { message }, JSON.stringify(change));
    else assert.doesNotThrow(() => agentConfig(form), JSON.stringify(change));
  }
});
