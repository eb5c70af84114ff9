/*
 * Declares two request records, each naming its members once in a static `fields` template that
 * hands them to a visitor. The extern declarations at the end keep including files from
 * instantiating the codecs implicitly.
 */
#pragma once

// Bodies of the member routes.

#include <string>
#include <string_view>

#include "model/json_record.h"
#include "server/api/account.h"
#include "server/api/request_body.h"

namespace tallyport::server::api {

struct CreateUser : RequestBody<CreateUser> {
  static constexpr std::string_view kRecordName = "CreateUser";
  std::string name;
  TeamRole role = TeamRole::viewer;

  // `Self` is deduced, so one list serves both a const record and a mutable one.
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("name"), s.name);
    v(model::required("role"), s.role);
  }
};

struct UpdateRole : RequestBody<UpdateRole> {
  static constexpr std::string_view kRecordName = "UpdateRole";
  TeamRole role = TeamRole::viewer;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("role"), s.role);
  }
};

}  // namespace tallyport::server::api

// Compiled once, in account_bodies_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<server::api::CreateUser>;
extern template struct JsonCodec<server::api::UpdateRole>;
}  // namespace tallyport::model
