#pragma once
// Records embedded in many answers: accounts, labels, comment reactions, the
// status map of issues, pull requests and comments, and comments themselves
// (issue and pull request comments have the same shape).
#include <cstdint>
#include <string>
#include <vector>

#include "json/compact_fields.hpp"
#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::api {

using json::Opt;
using json::StrMap;

struct UserInfo {
  Opt<std::string> avatar, email;
  Opt<bool> freeze, is_npc;
  Opt<std::string> nickname, username;
};
QEL_FIELDS(UserInfo, avatar, email, freeze, is_npc, nickname, username)
QEL_COMPACT_AS(UserInfo, username)

struct Label {
  Opt<std::string> color;
  Opt<json::UserText> description;
  Opt<std::string> id;
  Opt<json::UserText> name;
};
QEL_FIELDS(Label, color, description, id, name)
QEL_COMPACT_AS(Label, name)

// A label applied to an issue or pull request, with who made and applied it.
struct LabelInfo {
  Opt<UserInfo> applied_by;
  Opt<std::string> color;
  Opt<UserInfo> creator;
  Opt<json::UserText> description;
  Opt<std::string> id;
  Opt<json::UserText> name;
};
QEL_FIELDS(LabelInfo, applied_by, color, creator, description, id, name)
QEL_COMPACT_AS(LabelInfo, name)

// One kind of reaction on a comment.
struct Reaction {
  Opt<std::int64_t> count;
  Opt<bool> has_reacted;
  Opt<std::string> reaction;
  Opt<std::vector<UserInfo>> top_users;
};
QEL_FIELDS(Reaction, count, has_reacted, reaction, top_users)
QEL_COMPACT(Reaction, count, reaction)

struct StatusItem {
  Opt<StrMap<std::string>> annotations;
  Opt<std::string> context;
  Opt<json::UserText> description;
  Opt<std::string> state, target_url;
  Opt<StrMap<std::string>> tasks;
};
QEL_FIELDS(StatusItem, annotations, context, description, state, target_url, tasks)
QEL_COMPACT(StatusItem, context, description, state, target_url)

struct StatusGroup {
  Opt<StrMap<std::string>> annotations, context, key;
  Opt<std::vector<StatusItem>> statuses;
};
QEL_FIELDS(StatusGroup, annotations, context, key, statuses)
QEL_COMPACT(StatusGroup, statuses)

// Status groups by key, as carried in `statuses` fields.
using StatusMap = StrMap<std::vector<StatusGroup>>;

struct Comment {
  Opt<UserInfo> author;
  Opt<json::MarkdownText> body;
  Opt<std::string> created_at, id;
  Opt<std::vector<Reaction>> reactions;
  Opt<StatusMap> statuses;
  Opt<std::string> updated_at;
};
QEL_FIELDS(Comment, author, body, created_at, id, reactions, statuses, updated_at)
QEL_COMPACT(Comment, author, body, created_at, id, reactions, updated_at)

using IssueComment = Comment;
using PullRequestComment = Comment;

// Body of the comment-create endpoints (issues and pull requests alike).
struct CreateCommentRequest {
  Opt<std::string> body;
  Opt<bool> work_mode;
};
QEL_FIELDS(CreateCommentRequest, body, work_mode)

}  // namespace qel::api
