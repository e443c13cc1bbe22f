/*
 * Declares the records a repository reply decodes into, the request and query records, and the
 * four calls that repositories.cpp implements. Each enum record pairs a type name with either its
 * wire names or its integer codes. QEL_FIELDS lists each record's members, and the QEL_COMPACT
 * macros pick subsets of those members.
 */
#pragma once
// Repositories as the calling account sees them, and their endpoints.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "json/enums.hpp"
#include "json/lenient.hpp"
#include "json/compact_fields.hpp"
#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::api {

using json::Opt;

// AccessRole takes its values from these six names; type is the name given to the enum itself.
struct AccessRoleNames {
  static constexpr std::string_view type = "AccessRole";
  static constexpr std::array<std::string_view, 6> names{"Unknown", "Guest", "Reporter", "Developer", "Master", "Owner"};
};
using AccessRole = json::NamedEnum<AccessRoleNames>;

struct RepoFlagNames {
  static constexpr std::string_view type = "RepoFlag";
  static constexpr std::array<std::string_view, 5> names{"Unknown", "KnowledgeBase", "NPC", "Skills", "Wiki"};
};
using RepoFlag = json::NamedEnum<RepoFlagNames>;

struct RepoVisibilityNames {
  static constexpr std::string_view type = "RepoVisibility";
  static constexpr std::array<std::string_view, 3> names{"Private", "Public", "Secret"};
};
using RepoVisibility = json::NamedEnum<RepoVisibilityNames>;

// RepoStatus holds one of the integer codes 0, 1 or 2; nothing here names what each one means.
struct RepoStatusCodes {
  static constexpr std::array<std::int64_t, 3> codes{0, 1, 2};
};
using RepoStatus = json::CodeEnum<RepoStatusCodes>;

struct SlugResourceTypeCodes {
  static constexpr std::array<std::int64_t, 5> codes{0, 1, 2, 3, 4};
};
using SlugResourceType = json::CodeEnum<SlugResourceTypeCodes>;

// The same record serves both languages and second_languages of a repository.
struct RepoLanguage {
  Opt<std::string> color, language;
};
QEL_FIELDS(RepoLanguage, color, language)
QEL_COMPACT_AS(RepoLanguage, language)

struct RepoDisplayModule {
  Opt<bool> activity, contributors, release;
};
QEL_FIELDS(RepoDisplayModule, activity, contributors, release)

struct Slugs {
  Opt<std::string> created_at;
  Opt<bool> freeze;
  Opt<std::string> path;
  Opt<std::int64_t> resource_id;
  Opt<SlugResourceType> resource_type;
  Opt<bool> root_freeze;
  Opt<std::int64_t> root_id;
  Opt<std::string> updated_at;
};
QEL_FIELDS(Slugs, created_at, freeze, path, resource_id, resource_type, root_freeze, root_id, updated_at)
QEL_COMPACT_AS(Slugs, path)

struct Repos4User {
  // Every member is Opt, so a reply may leave out any of them.
  Opt<AccessRole> access;
  Opt<std::string> created_at;
  Opt<json::UserText> description;
  Opt<RepoDisplayModule> display_module;
  Opt<RepoFlag> flags;
  Opt<std::int64_t> fork_count;
  // The source repository of a fork, as a Slugs record rather than a full Repos4User.
  Opt<Slugs> forked_from_repo;
  Opt<bool> freeze;
  // id is a string here, while Slugs carries resource_id and root_id as integers.
  Opt<std::string> id, language;
  Opt<RepoLanguage> languages;
  Opt<std::string> last_update_nickname, last_update_username;
  // Only this timestamp uses json::NullTime; created_at, updated_at and the other times stay plain
  // strings.
  Opt<json::NullTime> last_updated_at;
  Opt<std::string> license;
  Opt<std::int64_t> mark_count;
  Opt<std::string> name;
  Opt<std::int64_t> npc_builded_count, npc_created_pull_count, npc_merged_pull_count, open_issue_count,
      open_pull_request_count;
  Opt<json::RepoPath> path;
  Opt<bool> pinned;
  Opt<std::string> pinned_time;
  Opt<RepoLanguage> second_languages;
  Opt<std::string> site, skill_scan_status;
  Opt<std::int64_t> star_count;
  Opt<std::string> star_time;
  Opt<bool> stared;
  Opt<RepoStatus> status;
  // Tag entries are kept as raw JSON values, with no record type.
  Opt<std::vector<json::AnyJson>> tags;
  // topics is one string, not a list.
  Opt<std::string> topics, updated_at;
  Opt<RepoVisibility> visibility_level;
  Opt<std::string> web_url;
};
// Names all 37 members, in the order they are declared.
QEL_FIELDS(Repos4User, access, created_at, description, display_module, flags, fork_count, forked_from_repo, freeze,
           id, language, languages, last_update_nickname, last_update_username, last_updated_at, license, mark_count,
           name, npc_builded_count, npc_created_pull_count, npc_merged_pull_count, open_issue_count,
           open_pull_request_count, path, pinned, pinned_time, second_languages, site, skill_scan_status, star_count,
           star_time, stared, status, tags, topics, updated_at, visibility_level, web_url)
QEL_COMPACT(Repos4User, access, description, forked_from_repo, language, path, updated_at, visibility_level, web_url)
QEL_COMPACT_CLIP(Repos4User, description, "qel_get_repository", path)

struct CreateRepositoryRequest {
  // visibility is sent as a free string, not as a RepoVisibility name.
  Opt<std::string> description, name, visibility;
};
QEL_FIELDS(CreateRepositoryRequest, description, name, visibility)

struct ListUserReposQuery {
  // Page numbers and sizes are integers; every filter, including flags and status, travels as a
  // string.
  Opt<std::int64_t> page, page_size;
  Opt<std::string> search, filter_type, role, flags, flags_match, status, order_by;
  Opt<bool> desc;
};
QEL_FIELDS(ListUserReposQuery, page, page_size, search, filter_type, role, flags, flags_match, status, order_by, desc)

struct ListGroupReposQuery {
  // Unlike ListUserReposQuery, this query has descendant and no role.
  Opt<std::int64_t> page, page_size;
  Opt<std::string> filter_type, flags, flags_match, status, order_by;
  Opt<bool> desc;
  Opt<std::string> descendant, search;
};
QEL_FIELDS(ListGroupReposQuery, page, page_size, filter_type, flags, flags_match, status, order_by, desc, descendant,
           search)

ApiResult<Body<std::vector<Repos4User>>> list_user_repos(const ApiClient& api, const ListUserReposQuery& q);
// group is formatted into the path ahead of /-/repos, the same path that create_repo posts to.
ApiResult<Body<std::vector<Repos4User>>> list_group_repos(const ApiClient& api, std::string_view group,
                                                                    const ListGroupReposQuery& q);
ApiResult<Body<Repos4User>> get_repo(const ApiClient& api, std::string_view repo);
ApiResult<json::AnyJson> create_repo(const ApiClient& api, std::string_view group, const CreateRepositoryRequest& body);

}  // namespace qel::api
