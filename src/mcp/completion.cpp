// completion/complete: values for a template variable or prompt argument.
// Each completion costs at most one platform request (a list of up to 100
// entries, most recent first, narrowed on the platform by a search word
// where it has one) and answers at most 100 values. A completion needs the
// tool that lists what it completes, and the repository scope filters it as
// it filters that tool's lists.
#include <algorithm>
#include <cctype>

#include "json/write.hpp"
#include "mcp/offerings.hpp"
#include "tools/full_view.hpp"

namespace qel::mcp {
namespace {

constexpr std::size_t kMaxValues = 100;
constexpr std::int64_t kPageSize = 100;

std::string_view listing_tool(ValueKind kind) {
  switch (kind) {
    case ValueKind::Repo: return "qel_list_repositories";
    case ValueKind::Group: return "qel_list_groups";
    case ValueKind::IssueNumber: return "qel_list_issues";
    case ValueKind::PullNumber: return "qel_list_pulls";
    case ValueKind::BuildSn: return "qel_get_build_logs";
    case ValueKind::None: break;
  }
  return "";
}

// `group` is no variable of its own: a host that asks for the group part of
// a repository path first gets the caller's groups.
ValueKind template_variable(const TemplateDef& t, std::string_view name) {
  if (name == "repo") return ValueKind::Repo;
  if (name == "group") return ValueKind::Group;
  if (name == "number" && t.kind == ResourceKind::Issue) return ValueKind::IssueNumber;
  if (name == "number" && t.kind == ResourceKind::Pull) return ValueKind::PullNumber;
  if (name == "sn" && (t.kind == ResourceKind::Build || t.kind == ResourceKind::BuildLog)) return ValueKind::BuildSn;
  return ValueKind::None;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The search word sent to the platform: what follows the last slash.
std::optional<std::string> search_word(std::string_view value) {
  auto slash = value.rfind('/');
  std::string_view word = slash == std::string_view::npos ? value : value.substr(slash + 1);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

// How well `path` fits what was typed: 0 it starts with it, 1 one of its
// later segments does (typing a repository's name without its group), or
// nothing when neither.
std::optional<int> path_rank(std::string_view path, std::string_view typed) {
  std::string p = lower(path), t = lower(typed);
  if (p.starts_with(t)) return 0;
  if (t.find('/') != std::string::npos) return std::nullopt;
  for (std::size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    if (std::string_view(p).substr(slash + 1).starts_with(t)) return 1;
  }
  return std::nullopt;
}

struct Found {
  std::vector<std::string> values;
  std::size_t total = 0;
  bool more = false;  // the platform's page was full: there may be more
};

// The string member `key` of each entry of the JSON list `list` (a number
// is taken as its decimal text).
std::vector<std::string> members_of(const json::Value& list, std::string_view key) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    auto it = entry.find(key);
    if (it == entry.end()) continue;
    if (it->is_string()) out.push_back(it->get<std::string>());
    if (it->is_number_integer()) out.push_back(std::to_string(it->get<std::int64_t>()));
  }
  return out;
}

// Asks the platform once and keeps what fits `typed`, best first.
Found find_values(const api::ApiClient& api, ValueKind kind, const std::string& typed, const std::string& repo,
                  const std::optional<rails::RepoScope>& scope) {
  Found found;
  std::vector<std::string> candidates;
  std::optional<json::Value> list;
  bool paths = kind == ValueKind::Repo || kind == ValueKind::Group;
  switch (kind) {
    case ValueKind::Repo:
      list = tools::full_view(api::list_user_repos(api, {.page = 1,
                                                         .page_size = kPageSize,
                                                         .search = search_word(typed),
                                                         .order_by = "last_updated_at",
                                                         .desc = true}));
      if (list) candidates = members_of(*list, "path");
      break;
    case ValueKind::Group:
      list = tools::full_view(api::list_groups(api, {.page = 1, .page_size = kPageSize, .search = search_word(typed)}));
      if (list) candidates = members_of(*list, "path");
      break;
    case ValueKind::IssueNumber:
      list =
          tools::full_view(api::list_issues(api, repo, {.page = 1, .page_size = kPageSize, .order_by = "-updated_at"}));
      if (list) candidates = members_of(*list, "number");
      break;
    case ValueKind::PullNumber:
      list = tools::full_view(
          api::list_pulls(api, repo, {.page = 1, .page_size = kPageSize, .state = "all", .order_by = "-updated_at"}));
      if (list) candidates = members_of(*list, "number");
      break;
    case ValueKind::BuildSn:
      list = tools::full_view(api::get_build_logs(api, repo, {.page = 1, .page_size = kPageSize}));
      if (list && list->is_object() && list->contains("data")) candidates = members_of((*list)["data"], "sn");
      break;
    case ValueKind::None: break;
  }
  if (!list) return found;
  std::size_t listed_count = list->is_array() ? list->size() : candidates.size();
  found.more = listed_count >= static_cast<std::size_t>(kPageSize);

  std::vector<std::pair<int, std::string>> ranked;
  for (auto& value : candidates) {
    if (paths) {
      if (scope && !(kind == ValueKind::Repo ? scope->allows_repo(value) : scope->allows_group(value))) continue;
      if (auto rank = path_rank(value, typed)) ranked.emplace_back(*rank, std::move(value));
    } else if (std::string_view(value).starts_with(typed)) {
      ranked.emplace_back(0, std::move(value));
    }
  }
  // The platform's order (most recent first) within each rank.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  found.total = ranked.size();
  for (auto& [rank, value] : ranked) {
    if (found.values.size() == kMaxValues) break;
    if (std::find(found.values.begin(), found.values.end(), value) == found.values.end()) {
      found.values.push_back(std::move(value));
    }
  }
  if (found.total > kMaxValues) found.more = true;
  return found;
}

std::string completion_members(const Found& found) {
  std::string out = R"("completion":{"values":[)";
  for (std::size_t i = 0; i < found.values.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, found.values[i]);
  }
  out += ']';
  // A full page may hide more matches: the total is then unknown.
  if (!found.more) out += R"(,"total":)" + std::to_string(found.total);
  out += R"(,"hasMore":)";
  out += found.more ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace

Step Protocol::completion(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection) const {
  auto answer_step = [&](std::string line) { return answer_in(era, std::move(line)); };
  auto invalid = [&](std::string text) { return invalid_params_in(era, m, text); };
  const json::Value* ref = m.param("ref");
  const json::Value* argument = m.param("argument");
  if (!ref || !ref->is_object() || !argument || !argument->is_object()) {
    return invalid("failed to deserialize parameters: completion/complete needs `ref` and `argument`");
  }
  std::string type = string_member(*ref, "type");
  std::string name = string_member(*argument, "name");
  const auto value_it = argument->find("value");
  if (value_it == argument->end() || !value_it->is_string()) {
    return invalid("failed to deserialize parameters: missing field `argument.value`");
  }
  std::string typed = value_it->get<std::string>();

  ValueKind kind = ValueKind::None;
  if (type == "ref/resource" && offers_resources(era)) {
    const TemplateDef* t = find_template(string_member(*ref, "uri"));
    if (!t || !all_selected(t->tools, selection)) return invalid("unknown resource template: " + string_member(*ref, "uri"));
    kind = template_variable(*t, name);
    if (kind == ValueKind::None) return invalid("the template has no variable '" + name + "'");
  } else if (type == "ref/prompt" && offers_prompts(era)) {
    std::string prompt = string_member(*ref, "name");
    const PromptDef* def = nullptr;
    for (const auto& p : prompt_table()) {
      if (p.name == prompt && all_selected(p.tools, selection)) def = &p;
    }
    if (!def) return invalid("unknown prompt: " + prompt);
    for (const auto& a : def->arguments) {
      if (a.name == name) kind = a.completes;
    }
    if (name == "group") kind = ValueKind::Group;
    if (kind == ValueKind::None) return invalid("the prompt has no argument '" + name + "'");
  } else {
    return invalid("unknown reference type: " + type);
  }

  auto empty = [&] { return answer_step(era_result_line(m.id, era, completion_members({}), nullptr)); };
  auto scope = scope_for(incoming);
  // Numbers and builds belong to a repository the client resolved first.
  std::string repo;
  if (kind != ValueKind::Repo && kind != ValueKind::Group) {
    const json::Value* context = m.param("context");
    if (context && context->is_object()) {
      auto args = context->find("arguments");
      if (args != context->end() && args->is_object()) repo = string_member(*args, "repo");
    }
    auto checked = parse_resource_uri(resource_uri({.kind = ResourceKind::Repository, .repo = repo}));
    if (repo.empty() || !checked || checked->kind != ResourceKind::Repository) return empty();
    if (scope && !scope->allows_repo(repo)) return empty();
  }
  if (!all_selected({listing_tool(kind)}, selection)) return empty();

  Step s;
  s.kind = Step::Kind::Run;
  s.request_id = m.id;
  s.run = [kind, typed = std::move(typed), repo = std::move(repo), scope = std::move(scope), id = m.id,
           era](const api::ApiClient& api) -> Answer {
    return {era_result_line(id, era, completion_members(find_values(api, kind, typed, repo, scope)), nullptr), era};
  };
  return s;
}

}  // namespace qel::mcp
