/*
 * Builds the JSON answer texts the benchmark serves, each derived only from an integer index so
 * that the same arguments always give the same text. The small builders in the anonymous namespace
 * map an index to one object through modular arithmetic over the fixed tables. Larger builders
 * nest smaller ones: issue and pull embed people and labels, and labels embed people again. The
 * exported *_answer functions assemble one object or a list of `count` objects and dump it
 * compactly. ordered_json keeps insertion order, so the field order in every dump follows the
 * code; nothing is shared or mutated between calls, so call order does not matter.
 */
#include "answers.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace qelbench {
namespace {

using Json = nlohmann::ordered_json;

// Ten rows of login and display name: column 0 feeds username, the avatar path and the email, and
// column 1 the nickname. Every lookup reduces its index modulo 10.
const char* const kPeople[][2] = {
    {"zhangwei", "张伟"},   {"liuyang", "刘洋"},  {"chenjing", "陈静"}, {"wangfang", "王芳"},
    {"li-na", "李娜 (QA)"}, {"zhao.lei", "赵磊"}, {"sunmei", "孙梅"},   {"deploy-bot", "部署机器人"},
    {"huangxin", "黄鑫"},   {"zhoujie", "周杰"},
};

// Eight titles, indexed modulo 8; some carry double quotes and colons, which the dump must escape.
const char* const kTitles[] = {
    "登录页面在 Safari 下无法提交表单",
    "构建流水线偶发超时，需要排查 runner 资源",
    "[重构] 将配置读取迁移到新的 \"settings\" 模块",
    "API 文档中分页参数说明有误",
    "移动端深色模式下按钮颜色对比度不足",
    "升级依赖后单元测试失败：TypeError: cannot read property 'id'",
    "支持按标签筛选 Issue 列表",
    "数据导出 CSV 时中文乱码",
};

// Five rows of name, hex color and description, indexed modulo 5 by label().
const char* const kLabels[][3] = {
    {"bug", "#d73a4a", "程序错误或异常行为"}, {"enhancement", "#a2eeef", "新功能或改进建议"},
    {"documentation", "#0075ca", "文档相关"}, {"优先处理", "#e99695", "需要在本迭代内解决"},
    {"ci", "#5319e7", "持续集成与构建"},
};

// Row i % 10 of kPeople; is_npc is true only for row 7. For example, person(17) uses row 7 and is
// marked as an NPC.
Json person(int i) {
  const auto& p = kPeople[i % 10];
  return Json{{"username", p[0]},
              {"nickname", p[1]},
              {"avatar", std::string("https://avatars.qel.example/users/") + p[0] + "/avatar.png?s=96&v=3"},
              {"email", std::string(p[0]) + "@example.com"},
              {"freeze", false},
              {"is_npc", i % 10 == 7}};
}

// The row is (issue + 3k) % 5, and the id is 8100 plus that same row, so equal rows give equal
// ids. The creator and applier are people k and k + 4 past the issue. For example, label(1, 1)
// uses row 4, has id "8104", creator person(2) and applier person(6).
Json label(int issue, int k) {
  const auto& l = kLabels[(issue + k * 3) % 5];
  return Json{{"id", std::to_string(8100 + (issue + k * 3) % 5)},
              {"name", l[0]},
              {"color", l[1]},
              {"description", l[2]},
              {"creator", person(issue + k)},
              {"applied_by", person(issue + k + 4)}};
}

// The month is 1 + day / 28 % 12 and the day of month is 1 + day % 28, so the day never exceeds
// 28. The hour is hour % 24, the minute is (day * 7 + hour) % 60, and the seconds and offset are
// fixed. For example, stamp(30, 9) gives month 2, day 3, time 09:39:17.
std::string stamp(int day, int hour) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:17+08:00", 1 + day / 28 % 12, 1 + day % 28, hour % 24,
                (day * 7 + hour) % 60);
  return text;
}

// An issue is closed when i % 3 == 0, and only then are state_reason and closed_at non-null. It
// has one assignee when i % 4 == 0, else two, and three labels when i % 5 == 0, else two. For
// example, issue(0) is closed, numbered "4200", with one assignee and three labels.
Json issue(int i) {
  bool closed = i % 3 == 0;
  Json assignees = Json::array();
  // The comparison converts to 0 or 1, giving a loop bound of 1 or 2.
  for (int k = 0; k < 1 + (i % 4 != 0); ++k) assignees.push_back(person(i + 2 + k));
  Json labels = Json::array();
  for (int k = 0; k < 2 + (i % 5 == 0); ++k) labels.push_back(label(i, k));
  // The number counts down from 4200, so issue_detail_answer's issue(1) is number 4199. The time
  // fields use day offsets 0, 1, 3, 4 and 9 from i.
  return Json{{"number", std::to_string(4200 - i)},
              {"title", kTitles[i % 8]},
              {"state", closed ? "closed" : "open"},
              {"state_reason", closed ? Json("completed") : Json(nullptr)},
              {"priority", "P" + std::to_string(i % 4)},
              {"author", person(i)},
              {"assignees", assignees},
              {"labels", labels},
              {"comment_count", i * 7 % 23},
              {"invisible", false},
              {"created_at", stamp(i, 9)},
              {"updated_at", stamp(i + 3, 14)},
              {"last_acted_at", stamp(i + 3, 15)},
              {"started_at", stamp(i + 1, 10)},
              {"ended_at", stamp(i + 9, 18)},
              {"closed_at", closed ? Json(stamp(i + 4, 11)) : Json(nullptr)}};
}

// A Markdown body of a few paragraphs, as people write them: `paragraphs`
// long, varied by `seed`.
std::string body(int seed, int paragraphs) {
  // Five paragraphs mixing headings, numbered and bulleted lists, inline code, an HTML comment and
  // a fenced diff. Their quotes and newlines exercise JSON escaping.
  static const char* const kParagraphs[] = {
      "## 背景\n\n在 Safari 17 下提交登录表单时，按钮点击后没有任何反应，控制台报错 `TypeError: undefined is not an "
      "object (evaluating 'form.requestSubmit')`。",
      "## 复现步骤\n\n1. 打开 https://qel.example/login\n2. 输入用户名和密码\n3. 点击「登录」\n\n期望：跳转到首页；实际：页面无响应。",
      "## 改动\n\n- 用 `form.submit()` 兜底不支持 `requestSubmit` 的浏览器\n- 为表单补充端到端测试（Playwright, WebKit）\n"
      "- 更新 CHANGELOG",
      "<!-- 请在合并前确认已通过 CI -->\n相关：#4187, #4190。The fallback only runs where the method is missing, so "
      "Chrome and Firefox keep the native path.",
      "```diff\n- form.requestSubmit(button)\n+ (form.requestSubmit ?? form.submit).call(form, button)\n```",
  };
  std::string out;
  for (int k = 0; k < paragraphs; ++k) {
    // A blank line separates paragraphs; a count of zero or less returns the empty string.
    if (k) out += "\n\n";
    // Paragraphs rotate from seed; for example, body(1, 4) takes paragraphs 1, 2, 3 and 4.
    out += kParagraphs[(seed + k) % 5];
  }
  return out;
}

// Only i % 3 picks the id and path; web_url is built from the same path, so the two always agree.
Json repo_ref(int i) {
  return Json{{"id", std::to_string(30200 + i % 3)},
              {"name", "web"},
              {"path", i % 3 ? "acme/web" : "zhangwei/web"},
              {"web_url", std::string("https://qel.example/") + (i % 3 ? "acme/web" : "zhangwei/web")}};
}

// A pull is merged when i % 4 == 0. The base side always uses repo_ref(1) while the head uses
// repo_ref(i), so head and base name different repositories unless i % 3 == 1. With detail set,
// reviewers and CI statuses are added; otherwise the list-only fields are added and the label
// people are stripped.
Json pull(int i, bool detail) {
  bool merged = i % 4 == 0;
  Json labels = Json::array();
  // One label for even i, two for odd i.
  for (int k = 0; k < 1 + i % 2; ++k) {
    Json l = label(i, k);
    // The list form drops each label's creator and applier, keeping only the label's own fields.
    if (!detail) {
      l.erase("creator");
      l.erase("applied_by");
    }
    labels.push_back(l);
  }
  Json p{{"number", std::to_string(880 - i)},
         {"title", kTitles[(i + 3) % 8]},
         {"body", body(i, 2 + i % 3)},
         {"state", merged ? "closed" : "open"},
         {"is_merged", merged},
         {"is_force_merged", false},
         {"is_wip", i % 7 == 3},
         {"mergeable_state", merged ? "merged" : "mergeable"},
         {"blocked_on", ""},
         {"author", person(i)},
         {"labels", labels},
         {"base", Json{{"ref", "main"}, {"sha", "9f8e7d6c5b4a39281706f5e4d3c2b1a098765432"}, {"repo", repo_ref(1)}}},
         {"head",
          Json{{"ref", "fix/login-" + std::to_string(i)}, {"sha", "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"}, {"repo", repo_ref(i)}}},
         {"merged_by", merged ? person(i + 5) : Json(nullptr)}};
  if (detail) {
    Json reviewers = Json::array();
    // The first reviewer is pending and the second approved.
    for (int k = 0; k < 2; ++k) reviewers.push_back(Json{{"review_state", k ? "approved" : "pending"}, {"user", person(i + 3 + k)}});
    p["reviewers"] = reviewers;
    Json item{{"context", "build"},
              {"description", "构建成功"},
              {"state", "success"},
              {"target_url", "https://qel.example/acme/web/-/build/logs/cnb-ab1"},
              {"annotations", Json::object()},
              {"tasks", Json::object()}};
    // The nesting is statuses, then "ci", then an array of groups, each holding its own statuses
    // array of one item. issue_detail_answer copies this whole object.
    Json group_of_statuses{{"annotations", Json{{"source", "qel-ci"}}},
                           {"context", Json{{"pipeline", "main"}}},
                           {"key", Json{{"sn", "cnb-ab1"}}},
                           {"statuses", Json::array({item})}};
    Json statuses = Json::object();
    statuses["ci"] = Json::array({group_of_statuses});
    p["statuses"] = statuses;
  } else {
    // These fields appear only in the list form, so a detail pull has no assignees, counts or time
    // stamps.
    p["assignees"] = Json::array({person(i + 2)});
    p["comment_count"] = i * 5 % 17;
    p["review_count"] = i % 3;
    p["created_at"] = stamp(i, 9);
    p["updated_at"] = stamp(i + 2, 16);
    p["last_acted_at"] = stamp(i + 2, 17);
    p["repo"] = repo_ref(1);
  }
  return p;
}

// The long description appears only when i % 4 == 0. A repository is Public when i % 3 == 0 and
// otherwise Private. Language and color alternate with parity, and the last updater is kPeople row
// i % 10. For example, repository(4) gets the long description, is Private and uses TypeScript.
Json repository(int i) {
  return Json{{"id", std::to_string(30211 + i)},
              {"name", "service-" + std::to_string(i)},
              {"path", "acme/platform/service-" + std::to_string(i)},
              {"description", i % 4 == 0 ? std::string("订单与支付服务：对外提供下单、退款和对账接口，内部通过消息队列与库存服务同步。"
                                                       "部署在 k8s 集群 prod-sh-2，负责人见 OWNERS 文件。")
                                         : std::string("平台命令行与 MCP 工具")},
              {"access", "Developer"},
              {"visibility_level", i % 3 ? "Private" : "Public"},
              {"flags", "Unknown"},
              {"status", 0},
              {"freeze", false},
              {"pinned", false},
              {"pinned_time", ""},
              {"stared", i % 5 == 0},
              {"star_count", i * 13 % 200},
              {"fork_count", i % 6},
              {"mark_count", i % 4},
              {"open_issue_count", i * 7 % 40},
              {"open_pull_request_count", i % 9},
              {"npc_builded_count", 0},
              {"npc_created_pull_count", 0},
              {"npc_merged_pull_count", 0},
              {"language", i % 2 ? "Go" : "TypeScript"},
              {"languages", Json{{"language", i % 2 ? "Go" : "TypeScript"}, {"color", i % 2 ? "#00ADD8" : "#3178c6"}}},
              {"second_languages", Json{{"language", "Shell"}, {"color", "#89e051"}}},
              {"display_module", Json{{"activity", true}, {"contributors", true}, {"release", false}}},
              {"license", "MIT"},
              {"topics", "payments,orders"},
              {"site", ""},
              {"skill_scan_status", ""},
              {"tags", Json::array()},
              {"last_update_username", kPeople[i % 10][0]},
              {"last_update_nickname", kPeople[i % 10][1]},
              {"last_updated_at", stamp(i + 1, 12)},
              {"created_at", stamp(i, 8)},
              {"updated_at", stamp(i + 1, 12)},
              {"star_time", ""},
              {"web_url", "https://qel.example/acme/platform/service-" + std::to_string(i)}};
}

// access_role is set only when with_role is true; both exported callers pass true.
Json group(int i, bool with_role) {
  Json g{{"id", std::to_string(5100 + i)},
         {"name", "团队 " + std::to_string(i)},
         {"path", "acme/team-" + std::to_string(i)},
         {"description", "负责支付与结算相关服务的研发与运维"},
         {"remark", ""},
         {"domain", ""},
         {"email", "team-" + std::to_string(i) + "@acme.example"},
         {"site", ""},
         {"wechat_mp", ""},
         {"readme_repo_path", ""},
         {"freeze", false},
         {"pinned", false},
         {"pinned_time", ""},
         {"has_sub_group", i % 3 == 0},
         {"member_count", 4 + i % 9},
         {"all_member_count", 12 + i % 9},
         {"follow_count", i % 5},
         {"sub_group_count", i % 3},
         {"all_sub_group_count", i % 3 * 2},
         {"sub_repo_count", 3 + i % 7},
         {"all_sub_repo_count", 9 + i % 7},
         {"sub_mission_count", 0},
         {"all_sub_mission_count", 0},
         {"sub_registry_count", 1},
         {"all_sub_registry_count", 1},
         {"created_at", stamp(i, 8)},
         {"updated_at", stamp(i + 5, 9)}};
  if (with_role) g["access_role"] = "Developer";
  return g;
}

// A build fails when i % 5 == 1, which makes both the summary counts and the second pipeline
// report the error. Pipeline ids take the form "cnb-<900 + i>-001" and "-002", so build(1) is
// "cnb-901".
Json build(int i) {
  Json pipelines = Json::array();
  for (int k = 0; k < 2; ++k) {
    // == binds tighter than &&, so this reads (i % 5 == 1) && k: only pipeline k = 1 of a failing
    // build errors.
    pipelines.push_back(Json{{"id", "cnb-" + std::to_string(900 + i) + "-00" + std::to_string(k + 1)},
                             {"status", i % 5 == 1 && k ? "error" : "success"},
                             {"duration", 60000 + i * 1000 + k},
                             {"createTime", stamp(i, 10)},
                             {"labels", "env=prod,arch=amd64"}});
  }
  return Json{{"sn", "cnb-" + std::to_string(900 + i)},
              {"status", i % 5 == 1 ? "error" : "success"},
              {"event", i % 2 ? "push" : "pull_request"},
              {"sourceRef", "refs/heads/fix/login-" + std::to_string(i)},
              {"targetRef", "refs/heads/main"},
              {"sha", "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"},
              {"title", kTitles[i % 8]},
              {"commitTitle", kTitles[i % 8]},
              {"userName", kPeople[i % 10][0]},
              {"nickName", kPeople[i % 10][1]},
              {"groupName", "acme"},
              {"slug", "acme/web"},
              {"sourceSlug", "acme/web"},
              {"labels", ""},
              {"freeze", false},
              {"createTime", stamp(i, 10)},
              {"duration", "121000"},
              {"pipelineTotalCount", 2},
              {"pipelineSuccessCount", i % 5 == 1 ? 1 : 2},
              {"pipelineFailCount", i % 5 == 1 ? 1 : 0},
              {"pipelines", pipelines},
              {"buildLogUrl", "https://qel.example/acme/web/-/build/logs/cnb-" + std::to_string(900 + i)},
              {"eventUrl", "https://qel.example/acme/web/-/pulls/" + std::to_string(800 + i)}};
}

// A workspace is closed when i % 3 == 0 and running otherwise; the sn, pipeline_id and workspace
// URL all share 300 + i.
Json workspace(int i) {
  return Json{{"sn", "cnb-ws-" + std::to_string(300 + i)},
              {"pipeline_id", "cnb-ws-" + std::to_string(300 + i) + "-001"},
              {"slug", "acme/web"},
              {"branch", "feature/ws-" + std::to_string(i)},
              {"status", i % 3 ? "running" : "closed"},
              {"workspace", "https://qel.example/workspace/cnb-ws-" + std::to_string(300 + i)},
              {"repo_url", "https://qel.example/acme/web.git"},
              {"create_time", stamp(i, 9)},
              {"duration", 3600 + i},
              {"commit_count", i % 4},
              {"file_count", i % 7},
              {"file_list", ""},
              {"latest_sha", "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"},
              {"remote_stash_count", 0},
              {"restore_id", ""},
              {"ssh", false}};
}

}  // namespace

// issue(1) is open with two assignees. Its labels are replaced by the first two label(1, k), and a
// body and custom properties are added.
std::string issue_detail_answer() {
  Json detail = issue(1);
  detail["body"] = body(1, 4);
  detail["labels"] = Json::array({label(1, 0), label(1, 1)});
  detail["properties"] = Json::array({Json{{"key", "estimate"}, {"name", "估时"}, {"type", "number"}, {"value", "3"}},
                                      Json{{"key", "module"}, {"name", "模块"}, {"type", "select"}, {"value", "登录"}}});
  // A whole detail pull is built only to lift out its statuses tree.
  detail["statuses"] = pull(1, true)["statuses"];
  return detail.dump();
}

// A count of zero or less yields "[]".
std::string pull_list_answer(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(pull(i, false));
  return list.dump();
}

// pull(1, true) is number 880 - 1, that is "879".
std::string pull_detail_answer() { return pull(1, true).dump(); }

std::string repository_list_answer(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(repository(i));
  return list.dump();
}

// repository(4) has the path acme/platform/service-4.
std::string repository_answer() { return repository(4).dump(); }

std::string group_list_answer(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(group(i, true));
  return list.dump();
}

// group(3) has the path acme/team-3 and, since 3 % 3 == 0, has sub-groups.
std::string group_answer() { return group(3, true).dump(); }

std::string build_list_answer(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(build(i));
  // The list is wrapped in an envelope whose total and timestamp stay fixed whatever the count.
  return Json{{"data", list}, {"total", 120}, {"timestamp", 1767225600}}.dump();
}

// The pipeline ids cnb-901-001 and -002 match build(1)'s pipelines. Each pipeline has four
// successful stages named by index, with durations growing by 1234 per stage.
std::string build_status_answer() {
  Json pipelines = Json::object();
  for (int k = 1; k <= 2; ++k) {
    std::string id = "cnb-901-00" + std::to_string(k);
    Json stages = Json::array();
    for (int s = 0; s < 4; ++s) {
      stages.push_back(Json{{"id", "stage-" + std::to_string(s)},
                            {"name", s == 0 ? "prepare" : s == 1 ? "install" : s == 2 ? "test" : "deploy"},
                            {"status", "success"},
                            {"duration", 10000 + s * 1234}});
    }
    pipelines[id] = Json{{"id", id},
                         {"name", k == 1 ? "amd64" : "arm64"},
                         {"status", "success"},
                         {"duration", 120000 + k},
                         {"metricDuration", 119.5},
                         {"metricCoreHours", 0.42},
                         {"labels", Json::array({Json{{"key", "env"}, {"value", Json::array({"prod"})}}})},
                         {"stages", stages}};
  }
  return Json{{"status", "success"}, {"pipelinesStatus", pipelines}}.dump();
}

std::string workspace_list_answer(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(workspace(i));
  // page_size echoes count, while hasMore, total and page stay fixed.
  return Json{{"list", list}, {"hasMore", true}, {"total", 64}, {"pageInfo", Json{{"page", 1}, {"page_size", count}}}}
      .dump();
}

std::string issue_list_answer(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(issue(i));
  return list.dump();
}

// Fixed fields only, with no index; this is the smallest answer the file produces.
std::string small_repository_answer() {
  return Json{{"id", "30211"},
              {"name", "qelkit"},
              {"path", "tools/qelkit"},
              {"description", "平台命令行与 MCP 工具"},
              {"visibility_level", "Public"},
              {"star_count", 42},
              {"fork_count", 3},
              {"created_at", "2024-03-01T10:00:00+08:00"},
              {"web_url", "https://qel.example/tools/qelkit"}}
      .dump();
}

std::string runner_log_answer(std::size_t bytes) {
  std::string log;
  for (int line = 0; log.size() < bytes; ++line) {
    char text[96];
    int n =
        std::snprintf(text, sizeof text, "[2025-01-02 03:04:%02d] step %4d: compiling src/module_%d.cpp (ok, %d ms)\n",
                      line % 60, line, line % 97, 10 + line % 500);
    // Appends exactly the length snprintf reports, not the whole buffer.
    log.append(text, static_cast<std::size_t>(n));
  }
  // Cuts the last line so the result is exactly `bytes` long.
  log.resize(bytes);
  return log;
}

}  // namespace qelbench
