/*
 * Checks how an agent's settings are validated and how a provider's endpoint is brought into one
 * form. The first test changes a valid configuration in one place per case and compares the exact
 * message, which also fixes the order in which the rules are applied. The second shows that
 * validation rewrites the configuration it is given. The third calls the endpoint normaliser
 * directly, which answers either with a base URL or with a failure, and whose refusal text
 * validation passes on.
 */
#include "server/agents/agent_config.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "agent_provider/provider_endpoint.h"

namespace tallyport::server {
namespace {
using agent_provider::find_control_character;
using agent_provider::kEndpointRefused;
using agent_provider::kEndpointUnreadable;
using agent_provider::kMaxEndpointBytes;
using agent_provider::normalize_provider_endpoint;
using agent_provider::ProviderFailure;

// The smallest managed configuration the tests expect to pass; the token limit and its field keep
// their defaults, so a failing case can be blamed on its own change.
api::AgentConfig managed() {
  api::AgentConfig c;
  c.name = "Helper";
  c.kind = "managed";
  c.endpoint = "https://llm.example/v1";
  c.model = "m1";
  return c;
}

// Leaves endpoint, model and key unset, because an external agent is refused when it carries a
// model or a key.
api::AgentConfig external() {
  api::AgentConfig c;
  c.name = "Worker";
  c.kind = "external";
  return c;
}

// These are the full messages callers receive, compared word for word, so a change of wording in
// the validator has to be made here as well.
const std::string kName = "Names must be from 1 to 200 bytes without control characters.";
const std::string kShape = "Choose managed or external, and a supported token limit field.";
const std::string kTokens = "Maximum output tokens must be from 128 to 4,096.";
const std::string kBoth = "Supply a replacement key or clear the key, not both.";
const std::string kKey =
    "The provider key must be from 1 to 8,192 printable ASCII bytes without spaces.";
const std::string kExternal =
    "External agents use their own runner; omit provider endpoint, model, and provider key.";
const std::string kEndpoint = "Enter an OpenAI-compatible provider base URL.";
const std::string kModel = "Enter the provider's model ID.";
const std::string kModelShape = "Model IDs must be from 1 to 200 bytes without control characters.";
// A tail only: the cases put the field's name, "Description" or "Instructions", in front of it.
const std::string kText = " exceeds its text limit or contains unsupported control characters.";

// Limits are tried on both sides, such as 127 and 128 tokens or 4096 and 4097. Names are measured
// before trimming: 199 letters and five blanks are 204 bytes and fail. A description may hold tabs
// and line feeds, which count towards its 2000 bytes, but not a bell.
TEST(AgentConfigTest, TheFirstBrokenRuleAnswers) {
  struct Case {
    const char* what;
    api::AgentConfig config;
    std::string message;  // empty: accepted
  };
  // Takes the configuration by value, so each case changes its own copy.
  auto with = [](api::AgentConfig c, auto change) {
    change(c);
    return c;
  };
  // A missing model and a blank one get different messages. The long endpoint is 18 + 2031 = 2049
  // bytes, one over the limit, and gets the general endpoint message rather than the normaliser's
  // text.
  const Case cases[] = {
      {"managed", managed(), ""},
      {"external, clear flag", with(external(), [](auto& c) { c.clear_api_key = true; }), ""},
      {"blank name", with(managed(), [](auto& c) { c.name = "   "; }), kName},
      {"tab in name", with(managed(), [](auto& c) { c.name = "a\tb"; }), kName},
      {"199 bytes and blanks",
       with(managed(), [](auto& c) { c.name = std::string(199, 'a') + "     "; }), kName},
      {"description 2000",
       with(managed(), [](auto& c) { c.description = std::string(1998, 'd') + "\t\n"; }), ""},
      {"description 2001", with(managed(), [](auto& c) { c.description = std::string(2001, 'd'); }),
       "Description" + kText},
      {"bell in description", with(managed(), [](auto& c) { c.description = "a\x07"; }),
       "Description" + kText},
      {"instructions 8001",
       with(managed(), [](auto& c) { c.instructions = std::string(8001, 'i'); }),
       "Instructions" + kText},
      {"127 tokens", with(managed(), [](auto& c) { c.max_output_tokens = 127; }), kTokens},
      {"128 tokens", with(managed(), [](auto& c) { c.max_output_tokens = 128; }), ""},
      {"4096 tokens", with(managed(), [](auto& c) { c.max_output_tokens = 4096; }), ""},
      {"4097 tokens", with(managed(), [](auto& c) { c.max_output_tokens = 4097; }), kTokens},
      {"Managed", with(managed(), [](auto& c) { c.kind = "Managed"; }), kShape},
      {"Auto", with(managed(), [](auto& c) { c.token_limit_field = "Auto"; }), kShape},
      {"key and clear, external",
       with(external(),
            [](auto& c) {
              // Both this rule and the ban on keys for external agents are broken here; the answer
              // shows that key and clear flag are compared first.
              c.api_key = "k";
              c.clear_api_key = true;
            }),
       kBoth},
      {"blank key", with(managed(), [](auto& c) { c.api_key = "   "; }), kKey},
      {"inner space", with(managed(), [](auto& c) { c.api_key = "a b"; }), kKey},
      {"non-ASCII key", with(managed(), [](auto& c) { c.api_key = "s\u00e9"; }), kKey},
      {"8193 bytes", with(managed(), [](auto& c) { c.api_key = std::string(8193, 'k'); }), kKey},
      {"external with model", with(external(), [](auto& c) { c.model = "m"; }), kExternal},
      {"external with key", with(external(), [](auto& c) { c.api_key = "k"; }), kExternal},
      {"no endpoint", with(managed(), [](auto& c) { c.endpoint.reset(); }), kEndpoint},
      {"2049-byte endpoint",
       with(managed(), [](auto& c) { c.endpoint = "https://a.example/" + std::string(2031, 'p'); }),
       kEndpoint},
      {"http elsewhere", with(managed(), [](auto& c) { c.endpoint = "http://llm.example"; }),
       std::string(kEndpointRefused)},
      {"no model", with(managed(), [](auto& c) { c.model.reset(); }), kModel},
      {"blank model", with(managed(), [](auto& c) { c.model = "  "; }), kModelShape},
      {"several broken",
       with(managed(),
            [](auto& c) {
              // The kind is wrong too, but the name is checked earlier, so its message is the one
              // returned.
              c.name = "";
              c.kind = "other";
            }),
       kName},
  };
  for (const Case& c : cases) {
    // Validation trims and rewrites its argument in place, so it needs a copy of the constant
    // case.
    api::AgentConfig config = c.config;
    auto checked = validate_agent_config(config);
    if (c.message.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() isn't read on a
      // result that holds none.
      EXPECT_TRUE(checked.has_value()) << c.what << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.what;
      EXPECT_EQ(checked.error(), api::ApiError::invalid_request(c.message)) << c.what;
    }
  }
}

// Name, key and model lose their outer blanks, and a pasted request address is cut back to its
// base URL. A blank inside a key is refused instead, as "a b" above shows.
TEST(AgentConfigTest, TheStoredFormIsTrimmedAndNormalised) {
  api::AgentConfig c = managed();
  c.name = "  Helper  ";
  c.api_key = "  sk-123  ";
  c.model = " gpt ";
  c.endpoint = "https://llm.example/v1/chat/completions";
  ASSERT_TRUE(validate_agent_config(c).has_value());
  EXPECT_EQ(c.name, "Helper");
  EXPECT_EQ(*c.api_key, "sk-123");
  EXPECT_EQ(*c.model, "gpt");
  EXPECT_EQ(*c.endpoint, "https://llm.example/v1");
}

TEST(ProviderEndpointTest, NormalisesOrRefusesWithItsText) {
  const std::string unreadable(kEndpointUnreadable);
  const std::string refused(kEndpointRefused);
  struct Case {
    std::string input;
    std::string expected;  // the base URL, or the refusal's text
  };
  // The host is lowercased, and the default port and trailing slashes go. The last two inputs are
  // 2048 and 2049 bytes long, the prefix being 18: the first passes, the second is unreadable.
  const Case cases[] = {
      {"https://LLM.Example:443/llm//", "https://llm.example/llm"},
      {"https://llm.example/chat/completions", "https://llm.example"},
      {"https://llm.example/llm/chat/completions/", "https://llm.example/llm"},
      {"  https://llm.example/  ", "https://llm.example"},
      {"http://127.0.0.5:8080/v1", "http://127.0.0.5:8080/v1"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://LOCALHOST:11434/v1", "http://localhost:11434/v1"},
      {"http://localhost./v1", refused},
      {"http://a.localhost/v1", refused},
      {"http://llm.example/v1", refused},
      {"ftp://llm.example/v1", refused},
      {"https://user@llm.example", refused},
      {"https://:@llm.example", refused},
      {"https://u:p@llm.example", refused},
      {"https://llm.example/v1?", refused},
      {"https://llm.example/v1#x", refused},
      {"https://llm.example/\x01", unreadable},
      {"not a url", unreadable},
      {"https://a.example/" + std::string(2048 - 18, 'p'),
       "https://a.example/" + std::string(2030, 'p')},
      {"https://a.example/" + std::string(2049 - 18, 'p'), unreadable},
  };
  for (const Case& c : cases) {
    auto result = normalize_provider_endpoint(c.input);
    // A result of the wrong sort fails as well, since a URL never equals a refusal text.
    if (const auto* url = std::get_if<std::string>(&result)) {
      EXPECT_EQ(*url, c.expected) << c.input;
    } else {
      EXPECT_EQ(std::get<ProviderFailure>(result).message, c.expected) << c.input;
      // Both refusal texts share this code, so only the message tells them apart.
      EXPECT_EQ(std::get<ProviderFailure>(result).code, "invalid_endpoint");
    }
  }
}

}  // namespace
}  // namespace tallyport::server
