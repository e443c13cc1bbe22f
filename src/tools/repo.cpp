// Repository tools: list the caller's and an organization's repositories,
// read one, find the current one from a git remote address, create one.
#include "api/repositories.hpp"
#include "json/lenient.hpp"
#include "tools/repo_inputs.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

auto list_repositories(const ApiClient& api, const ListRepositoriesInput& in) {
  return render(api::list_user_repos(api, {.page = in.page,
                                           .page_size = in.page_size,
                                           .search = in.search,
                                           .filter_type = in.filter_type,
                                           .role = in.role,
                                           .order_by = in.order_by,
                                           .desc = in.desc.value}));
}

auto list_group_repositories(const ApiClient& api, const ListGroupRepositoriesInput& in) {
  return render(api::list_group_repos(api, in.group,
                                      {.page = in.page,
                                       .page_size = in.page_size,
                                       .filter_type = in.filter_type,
                                       .order_by = in.order_by,
                                       .desc = in.desc.value,
                                       .descendant = in.descendant,
                                       .search = in.search}));
}

auto get_repository(const ApiClient& api, const GetRepositoryInput& in) {
  return render(api::get_repo(api, in.repo));
}

// targets_of runs the same parse, so an address it cannot read fails here with a message naming
// the URL, and no request is sent.
Typed<api::Repos4User> get_current_repository(const ApiClient& api, const GetCurrentRepositoryInput& in) {
  auto repo = repo_path_from_remote(in.remote_url);
  if (!repo) return failure("无法从 URL 解析仓库路径：" + in.remote_url);
  return render(api::get_repo(api, *repo));
}

// Returns a plain ToolOutcome rather than Typed, so its row gets no output schema and success
// shows only the fixed confirmation.
ToolOutcome create_repository(const ApiClient& api, const CreateRepositoryInput& in) {
  // Without a group the path keeps an empty group segment ("//-/repos"); the
  // platform decides what that means for the caller's personal space.
  return confirm(api::create_repo(api, in.group.value_or(""),
                                  {.description = in.description, .name = in.name, .visibility = in.visibility}),
                 "Repository created");
}

}  // namespace

std::optional<std::string> repo_path_from_remote(std::string_view remote_url) {
  // Prefix matching is case-sensitive and runs on the json::trim_unicode result.
  std::string_view text = json::trim_unicode(remote_url);
  char separator = 0;
  if (text.starts_with("https://")) {
    // 8 and 4 are the lengths of the two accepted prefixes.
    text.remove_prefix(8);
    separator = '/';
  } else if (text.starts_with("git@")) {
    text.remove_prefix(4);
    separator = ':';
  } else {
    return std::nullopt;
  }
  auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view path = text.substr(at + 1);
  if (path.ends_with(".git")) path.remove_suffix(4);
  // Empty covers an address that ends at the separator or has only .git after it.
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

// The repos family is not opt-in, so these rows are in the default selection; read-only mode keeps
// the four Read rows and drops the create row.
std::vector<Tool> repo_tools() {
  return family("repos", {
      tool("qel_list_repositories", "获取当前用户有权限的仓库列表", list_repositories, Effect::Read, "List repositories"),
      tool("qel_list_group_repositories", "获取指定组织下的仓库列表", list_group_repositories, Effect::Read, "List organization repositories"),
      tool("qel_get_current_repository", "根据 git remote URL 获取当前仓库信息", get_current_repository, Effect::Read, "Get repository from git remote"),
      tool("qel_get_repository", "获取指定仓库的详细信息", get_repository, Effect::Read, "Get repository"),
      tool("qel_create_repository", "创建一个新仓库", create_repository, Effect::Create, "Create repository"),
  });
}

}  // namespace qel::tools
