/*
 * Runs the profile and field-mapping validators over tables of inputs and compares the exact error
 * text with the expected one. Each profile case starts from a default profile, applies one change
 * and goes to validate_profile together with a fake list check. Several inputs break two rules at
 * once, so the message that comes back shows which rule is applied first. The mapping test does
 * the same with ready-made mappings and no change step.
 */
#include "engine/profile_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using model::ExportColumn;
using model::FieldMapping;
using model::IndicatorKind;
using model::Profile;
using model::WarningList;

// Stands in for the warning-list check: refuses lists whose name starts with "bad".
base::Status fake_list_check(const WarningList& list) {
  // Searching backwards from position 0 can only match at index 0, which makes this a prefix test:
  // "bad1" is refused, "ok" passes. The name goes into the message so that a case can tell which
  // of several lists was refused.
  if (list.name.rfind("bad", 0) == 0) return base::Error("list " + list.name + " refused");
  return base::Ok{};
}

// Takes both arguments by value and moves them in, which spares a further copy of the
// multi-megabyte entries used below. Cases about the name or the number of lists leave the entries
// empty.
WarningList named_list(std::string name, std::vector<std::string> entries = {}) {
  WarningList list;
  list.name = std::move(name);
  list.list = std::move(entries);
  return list;
}

TEST(ProfileValidationTest, RulesInOrderWithTheirMessages) {
  // The tail of both unknown-field messages. The comparison is exact, so the order of the names
  // and the separators count too.
  const std::string fields =
      "type, value, decision, reason, sources, locations, warnings, occurrences, first_source, "
      "id";
  // Repeated 32 times in a case that must pass, so identical columns are no error in themselves.
  const ExportColumn good_column{"value", "v"};
  const struct {
    const char* label;
    // A std::function lets lambdas of different types share one table, including those that
    // capture good_column by reference. That column is declared before the table and outlives it.
    std::function<void(Profile&)> change;
    std::string error;  // empty: valid
  } cases[] = {
      {"default", [](Profile&) {}, ""},
      {"schema 2", [](Profile& p) { p.schema_version = 2; },
       "Unsupported profile schema version 2"},
      {"schema 0 before the name",
       [](Profile& p) {
         // Both the version and the name are wrong here; the version message must win.
         p.schema_version = 0;
         p.name = "";
       },
       "Unsupported profile schema version 0"},
      {"three spaces", [](Profile& p) { p.name = "   "; }, "Profile name cannot be empty"},
      {"ideographic space", [](Profile& p) { p.name = "\u3000\t"; },
       "Profile name cannot be empty"},
      {"name 256", [](Profile& p) { p.name = std::string(256, 'n'); }, ""},
      {"name 257", [](Profile& p) { p.name = std::string(257, 'n'); },
       "Profile name/id exceeds 256 bytes"},
      {"id 257", [](Profile& p) { p.id = std::string(257, 'i'); },
       "Profile name/id exceeds 256 bytes"},
      {"empty id", [](Profile& p) { p.id.clear(); }, ""},
      {"no types", [](Profile& p) { p.allowed_types.clear(); },
       "Choose at least one indicator type"},
      {"all nine and one twice", [](Profile& p) { p.allowed_types.push_back(IndicatorKind::url); },
       "Profile contains duplicate indicator types"},
      {"100 lists", [](Profile& p) { p.warning_lists.assign(100, named_list("ok")); }, ""},
      {"101 lists before any list is checked",
       [](Profile& p) { p.warning_lists.assign(101, named_list("bad")); },
       "At most 100 warning lists are supported per profile"},
      {"100,000 entries",
       [](Profile& p) {
         // 60,000 + 40,000 is exactly 100,000. The entries are split over two lists because the
         // limit applies to their sum, not to a single list.
         p.warning_lists = {named_list("a", std::vector<std::string>(60000, "x")),
                            named_list("b", std::vector<std::string>(40000, "y"))};
       },
       ""},
      {"100,001 entries",
       [](Profile& p) {
         // 60,000 + 40,001 is one over the limit. The second list is named "bad", so a list check
         // that ran before the count would show up as "list bad refused".
         p.warning_lists = {named_list("a", std::vector<std::string>(60000, "x")),
                            named_list("bad", std::vector<std::string>(40001, "y"))};
       },
       "Profile exceeds 100,000 warning list entries"},
      {"20 MiB of entries",
       [](Profile& p) {
         // 4 x 4,194,304 bytes in the first list and 4,194,304 in the second make 20,971,520,
         // exactly 20 MiB.
         p.warning_lists = {named_list("a", std::vector<std::string>(4, std::string(4194304, 'a'))),
                            named_list("b", {std::string(4194304, 'b')})};
       },
       ""},
      {"20 MiB and one byte",
       [](Profile& p) {
         // The last entry is one byte longer, for a sum of 20,971,521. Again the name "bad" proves
         // that the combined size is tested before the lists are checked.
         p.warning_lists = {named_list("a", std::vector<std::string>(4, std::string(4194304, 'a'))),
                            named_list("bad", {std::string(4194305, 'b')})};
       },
       "Warning list entries exceed 20 MiB combined limit"},
      {"first bad list wins over a bad column",
       [](Profile& p) {
         // The first list passes, and the check must stop at bad1 without going on to bad2. The
         // missing columns would give a message of their own if columns were looked at before
         // lists.
         p.warning_lists = {named_list("ok"), named_list("bad1"), named_list("bad2")};
         p.export_settings.columns = {};
       },
       "list bad1 refused"},
      {"no columns", [](Profile& p) { p.export_settings.columns.clear(); },
       "The number of export columns must be from 1 to 32."},
      {"32 columns", [&](Profile& p) { p.export_settings.columns.assign(32, good_column); }, ""},
      {"33 columns", [&](Profile& p) { p.export_settings.columns.assign(33, good_column); },
       "The number of export columns must be from 1 to 32."},
      {"field case matters", [](Profile& p) { p.export_settings.columns[1].field = "Type"; },
       "Unknown export field 'Type'; supported fields: " + fields},
      {"field before heading",
       [](Profile& p) {
         // An unknown field and an empty heading in the same column: the field is reported.
         p.export_settings.columns[0] = {"types", ""};
       },
       "Unknown export field 'types'; supported fields: " + fields},
      {"blank heading", [](Profile& p) { p.export_settings.columns[4].heading = " \u00a0"; },
       "Export headings must be from 1 to 256 bytes."},
      {"heading 256",
       [](Profile& p) { p.export_settings.columns[0].heading = std::string(256, 'h'); }, ""},
      {"heading 257",
       [](Profile& p) { p.export_settings.columns[0].heading = std::string(257, 'h'); },
       "Export headings must be from 1 to 256 bytes."},
      {"every field, not defang",
       [](Profile& p) {
         // Uses the ten names that the unknown-field message offers, so a name that is listed
         // there but not accepted would fail this case.
         p.export_settings.defang = false;
         p.export_settings.columns.clear();
         for (auto f : {"type", "value", "decision", "reason", "sources", "locations", "warnings",
                        "occurrences", "first_source", "id"}) {
           p.export_settings.columns.push_back({f, f});
         }
       },
       ""},
  };
  for (const auto& c : cases) {
    // A fresh default profile for each case keeps changes from adding up. The table depends on
    // those defaults: some cases write to columns[1] and columns[4], so there must be at least
    // five columns, and the duplicate-type case needs url to be allowed already.
    Profile p;
    c.change(p);
    // Copied after the change and before the call, so the last comparison shows that validation
    // leaves the profile as it was, whether it passes or fails.
    const Profile before = p;
    const auto status = validate_profile(p, fake_list_check);
    EXPECT_EQ(testing::ErrorText(status), c.error.empty() ? "<no error>" : c.error) << c.label;
    EXPECT_EQ(p, before) << c.label;
  }
}

// Each mapping gives the value field, the type field and the fixed kind, in that order. The
// 257-byte value field with neither type field nor kind breaks two rules and must report the value
// field. "ioc" with "IOC" is valid while "ioc" with "ioc" is not, so the two names are compared
// with case.
TEST(FieldMappingValidationTest, RulesInOrderWithTheirMessages) {
  const std::string value_error = "Value field must be from 1 to 256 bytes.";
  const std::string one_error = "Choose exactly one type_field or fixed_kind";
  const std::string type_error =
      "Type field must be a different, nonempty field of at most 256 bytes";
  // The longest accepted name and the first one refused, used for the value field and the type
  // field alike.
  const std::string s256(256, 'f');
  const std::string s257(257, 'f');
  const auto ipv4 = IndicatorKind::ipv4;
  const struct {
    FieldMapping mapping;
    std::string error;  // empty: valid
  } cases[] = {
      {{"ioc", std::nullopt, ipv4}, ""},          {{"ioc", "type", std::nullopt}, ""},
      {{s256, "IOC", std::nullopt}, ""},          {{"ioc", "IOC", std::nullopt}, ""},
      {{"ioc", s256, std::nullopt}, ""},          {{"", std::nullopt, ipv4}, value_error},
      {{" \t", std::nullopt, ipv4}, value_error}, {{s257, std::nullopt, std::nullopt}, value_error},
      {{"ioc", "type", ipv4}, one_error},         {{"ioc", std::nullopt, std::nullopt}, one_error},
      {{"ioc", "", std::nullopt}, type_error},    {{"ioc", "  ", std::nullopt}, type_error},
      {{"ioc", s257, std::nullopt}, type_error},  {{"ioc", "ioc", std::nullopt}, type_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::ErrorText(validate_field_mapping(c.mapping)),
              c.error.empty() ? "<no error>" : c.error)
        << c.mapping.value_field.substr(0, 8) << " / " << c.mapping.type_field.value_or("<none>");
  }
}

}  // namespace
}  // namespace tallyport::engine
