/*
 * Declares the argument records of the organization tools. QEL_INPUT pairs each field with the
 * description its schema shows. Fields wrapped in json::Opt may be absent, and the tool code
 * passes them on as they are.
 */
#pragma once
// Inputs of the organization tools.
#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

struct ListGroupsInput {
  json::Opt<std::int64_t> page, page_size;
  // role is passed to the request unchecked. The role names in its description are only a hint to
  // the caller.
  json::Opt<std::string> search, role;
};
QEL_INPUT(ListGroupsInput,
          (page, "页码"),
          (page_size, "每页条数"),
          (search, "搜索关键字"),
          (role, "最小权限：Guest / Reporter / Developer / Master / Owner"))

struct ListSubGroupsInput {
  json::GroupPath group;
  json::Opt<std::int64_t> page, page_size;
};
QEL_INPUT(ListSubGroupsInput, (group, "组织路径"), (page, "页码"), (page_size, "每页条数"))

struct GetGroupInput {
  json::GroupPath group;
};
QEL_INPUT(GetGroupInput, (group, "组织路径"))

struct CreateGroupInput {
  json::GroupPath path;  // of the organization to be made
  json::Opt<std::string> description, remark, bind_domain;
};
QEL_INPUT(CreateGroupInput,
          (path, "组织路径"),
          (description, "组织描述"),
          (remark, "备注"),
          (bind_domain, "根组织绑定的域名"))

}  // namespace qel::tools
