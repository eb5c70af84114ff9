/*
 * Checks how the JSON bodies for creating a user and for changing a role are read. Accepted text
 * is checked by the values it gives, and refused text by its exact category, message and path, so
 * a change of wording alone makes a case fail.
 */
#include "server/api/account_bodies.h"

#include <gtest/gtest.h>

namespace tallyport::server::api {
namespace {

TEST(AccountBodiesTest, CreateUserForms) {
  // A body may be an object with its keys in either order, or an array in the order name, role. A
  // role may be its plain name or an object with that name as key and null as value.
  auto object = CreateUser::deserialize(R"({"role":{"admin":null},"name":"Ann"})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->name, "Ann");
  EXPECT_EQ(object->role, TeamRole::admin);
  auto array = CreateUser::deserialize(R"(["Bo","viewer"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->role, TeamRole::viewer);

  constexpr auto data = BodyErrorCategory::data;
  const std::string roles = "one of `feed_reader`, `viewer`, `reviewer`, `publisher`, `admin`";
  // `path` is the member at fault, or `.` when the failure belongs to the body as a whole.
  struct Case {
    const char* body;
    BodyErrorCategory category;
    std::string message;
    const char* path;
  };
  // An array one element short is a data failure, but one element too many is a syntax failure:
  // two elements complete the struct, and what follows them is unexpected text.
  const Case cases[] = {
      {"{}", data, "missing field `name`", "."},
      {R"({"name":"a","role":"viewer","team":1})", data,
       "unknown field `team`, expected `name` or `role`", "team"},
      {R"({"name":"a","role":"Viewer"})", data, "unknown variant `Viewer`, expected " + roles,
       "role"},
      {R"({"name":"a","role":{"admin":1}})", data, "invalid type: integer `1`, expected unit",
       "role"},
      {R"(["a"])", data, "invalid length 1, expected struct CreateUser with 2 elements", "."},
      {R"(["a","viewer",1])", BodyErrorCategory::syntax, "trailing characters", "."},
      // Well-formed JSON of the wrong type, in a member or as the whole body, is a data failure.
      {R"({"name":"a","role":1})", data, "expected value", "role"},
      {R"({"name":"a","role":null})", data, "expected value", "role"},
      {R"({"name":"a","role":true})", data, "expected value", "role"},
      {R"({"name":"a","role":[]})", data, "expected value", "role"},
      {R"({"name":"a","role":{}})", data, "expected value", "role"},
      {R"({"name":"a","role":1.5})", data, "expected value", "role"},
      {R"({"name":1,"role":"viewer"})", data, "invalid type: integer `1`, expected a string",
       "name"},
      {"null", data, "invalid type: null, expected struct CreateUser", "."},
      {"1.5", data, "invalid type: floating point `1.5`, expected struct CreateUser", "."},
      // Not JSON where the role stands: a syntax failure still.
      {R"({"name":"a","role":tru})", BodyErrorCategory::syntax, "expected ident", "role"},
      {R"({"name":"a","role":@})", BodyErrorCategory::syntax, "expected value", "role"},
  };
  for (const auto& c : cases) {
    auto r = CreateUser::deserialize(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error(), (BodyReadError{c.category, c.message, c.path})) << c.body;
  }
}

TEST(AccountBodiesTest, UpdateRoleRefusesDuplicates) {
  // Both roles are valid, so it is the repeated key itself that is refused; the last value does
  // not win.
  auto r = UpdateRole::deserialize(R"({"role":"admin","role":"viewer"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (BodyReadError{BodyErrorCategory::data, "duplicate field `role`", "."}));
  EXPECT_TRUE(UpdateRole::deserialize(R"({"role":"publisher"})").has_value());
}

}  // namespace
}  // namespace tallyport::server::api
