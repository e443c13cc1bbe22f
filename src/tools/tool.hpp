#pragma once
// A tool is one input record, one function and one table row:
//
//   ToolOutcome get_issue(const ApiClient& api, const GetIssueInput& in) {
//     return render(api::get_issue(api, in.repo, in.number));
//   }
//   tool("qel_get_issue", "获取指定 Issue 的详细信息", get_issue, Effect::Read, "Get issue"),
//
// The row decodes the call's arguments into the input record (a failure
// becomes the protocol's parameter error) and publishes the record's schema.
// It also says what the tool does to the platform and to which family it
// belongs: tool selection, read-only mode and the annotations of listings are
// derived from rows, never from lists kept elsewhere.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "api/client.hpp"
#include "json/compact.hpp"
#include "json/record.hpp"
#include "json/record_schema.hpp"
#include "json/render_policy.hpp"
#include "json/rendered.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

using api::ApiClient;

// The answer of a tool that shows a record or a list: compact JSON, as
// json::encode writes it. Being JSON, it is escaped once, where the answer
// is written (it only has quotes and backslashes to escape), and it is also
// the answer's structured content: a record as it is, a list wrapped as
// {"items": [...]}.
struct JsonText {
  std::string text;
  bool list = false;
  // A list in the compact view: how many entries the platform's page held
  // (before the repository scope dropped any), and the members written
  // after `items` when the list is shown as an object (`,"next_page":{...}`).
  std::size_t page_entries = 0;
  std::string members{};
};

struct ToolOutcome {
  // Plain text, shown as it is: failures, confirmations, logs, and an
  // answer cut to the output limit. Empty when the answer is `json`.
  std::string text;
  bool is_error = false;
  std::optional<JsonText> json{};
  // The whole structured content when it is not made from the answer (the
  // JSON was cut to the output limit and became plain text); empty otherwise.
  std::string structured{};
  // The arguments decoded but make no sense (an invalid pattern): answered
  // like arguments that do not fit the input record.
  bool invalid_params = false;
  // Set while `json` still holds the platform's body, not yet what is shown:
  // renders it in the call's policy (see render() and show()).
  void (*unrendered)(ToolOutcome&, const json::RenderPolicy&) = nullptr;
};

// The outcome of a tool whose answers are of type T. Only the type differs:
// it lets the tool's row derive the output schema from the same T that
// decodes and writes the answer.
template <class T>
struct Typed : ToolOutcome {
  Typed(ToolOutcome outcome) : ToolOutcome(std::move(outcome)) {}  // NOLINT: failures convert
};

// Success shows the answer as compact JSON, rendered from the platform's
// text in one pass when the call's row shows the outcome (see show());
// failure its error text.
template <class T>
Typed<T> render(api::ApiResult<api::Body<T>>&& result) {
  if (!result) return ToolOutcome{result.error().display(), true};
  ToolOutcome outcome{.json = JsonText{.text = std::move(result->text), .list = json::is_list<T>}};
  outcome.unrendered = [](ToolOutcome& o, const json::RenderPolicy& policy) {
    auto rendered = json::render_answer<T>(o.json->text, policy);
    if (!rendered) {
      o = ToolOutcome{api::ApiError::json(std::move(rendered).error()).display(), true};
      return;
    }
    o.json->text = std::move(rendered->json);
    o.json->page_entries = rendered->page_entries;
  };
  return outcome;
}

// Turns what a tool returned into what it shows, in the call's policy: an
// answer still in the platform's words is rendered now. The one place a
// tool's answer meets the call's guard rails on its way out.
inline void show(ToolOutcome& outcome, const json::RenderPolicy& policy) {
  if (auto render_now = std::exchange(outcome.unrendered, nullptr)) render_now(outcome, policy);
}

// An answer built here rather than read from the platform, shown as its
// compact JSON in the call's view.
template <class T>
Typed<T> present(const T& value, json::Answers answers) {
  ToolOutcome outcome{.json = JsonText{.list = json::is_list<T>}};
  if (answers == json::Answers::Full) {
    outcome.json->text = json::encode(value);
  } else {
    json::encode_compact(outcome.json->text, value);
  }
  return outcome;
}

// The platform's page size when a call names none.
inline constexpr std::int64_t kPlatformPageSize = 30;

// In the compact view, a list whose page came full says how to ask for the
// next: the call's own arguments with the page after this one. Only tools
// that take `page` and `page_size` page.
void add_page_hint(ToolOutcome& outcome, const json::Value& args);

inline ToolOutcome invalid_params(std::string text) {
  ToolOutcome outcome{std::move(text), true};
  outcome.invalid_params = true;
  return outcome;
}

// Success is a fixed confirmation; the answer itself is not shown.
template <class T>
ToolOutcome confirm(const api::ApiResult<T>& result, std::string_view text) {
  if (!result) return {result.error().display(), true};
  return {std::string(text), false};
}

inline ToolOutcome failure(std::string text) { return {std::move(text), true}; }

// The repository path in a git remote address (https://host/g/r.git or
// git@host:g/r.git), or nothing when the address has neither form.
std::optional<std::string> repo_path_from_remote(std::string_view remote_url);

// What a call's arguments name on the platform, found through the kinds
// their input record declares (json/string_kinds.hpp).
struct CallTargets {
  std::vector<std::string> repos;   // RepoPath arguments, a RemoteUrl's repository, GroupPath/RepoName joined
  std::vector<std::string> groups;  // GroupPath arguments
  // An optional GroupPath was left out: the call works in the caller's own
  // space, whose path the server does not know.
  bool own_space = false;
  bool names_any() const { return !repos.empty() || !groups.empty() || own_space; }
  std::optional<std::int64_t> number;  // the `number` argument (an issue or pull request)
};

template <json::Record In>
CallTargets targets_of(const In& in) {
  CallTargets targets;
  const json::GroupPath* group = nullptr;
  const json::RepoName* name = nullptr;
  bool group_declared = false;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& member = in.*(f.member);
              using M = std::remove_cvref_t<decltype(member)>;
              using K = json::kind_of<M>;
              const K* value = nullptr;
              if constexpr (json::is_std_optional<M>) {
                if (member) value = &*member;
              } else {
                value = &member;
              }
              if constexpr (std::is_same_v<K, json::RepoPath>) {
                if (value) targets.repos.push_back(*value);
              } else if constexpr (std::is_same_v<K, json::GroupPath>) {
                group_declared = true;
                group = value;
              } else if constexpr (std::is_same_v<K, json::RepoName>) {
                name = value;
              } else if constexpr (std::is_same_v<K, json::RemoteUrl>) {
                // An address that names no repository fails before anything is sent.
                if (value) {
                  if (auto repo = repo_path_from_remote(*value)) targets.repos.push_back(*repo);
                }
              } else if constexpr (std::is_same_v<K, std::int64_t>) {
                if (f.name == "number" && value) targets.number = *value;
              }
            }(),
            ...);
      },
      json::fields_of<In>());
  if (group_declared && !group) {
    targets.own_space = true;
  } else if (group && name) {
    targets.repos.push_back(*group + "/" + *name);  // the repository to be made
  } else if (group) {
    targets.groups.push_back(*group);
  }
  return targets;
}

// A call whose arguments have been decoded into the tool's input record and
// that has sent nothing yet: whoever runs it may look at what it targets
// first (the guard rails), then run it, once.
class PreparedCall {
 public:
  virtual ~PreparedCall() = default;
  virtual CallTargets targets() const = 0;
  // Runs the tool and shows its answer in `policy`.
  virtual ToolOutcome run(const ApiClient& api, const json::RenderPolicy& policy) = 0;
};

// The compact JSON text of an input record's schema, built once per record
// type and shared by all requests (guarded by a read-write lock).
const std::string& cached_schema(std::type_index type, json::Value (*build)());

// What a tool does to the platform; its MCP annotations follow from it.
enum class Effect {
  Read,     // only reads (some reads are POSTs, such as a knowledge-base query)
  Create,   // makes something new on every call
  Change,   // changes something; the same call again changes nothing more
  Destroy,  // removes, overwrites or ends something (delete, clear, replace, merge, stop)
};

struct Tool {
  std::string_view name;
  std::string_view description;
  Effect effect = Effect::Read;
  std::string_view title;   // a short English title
  std::string_view family;  // set by the family's table: repos, groups, issues, ...
  // Offered only when its family or the tool is named (or with "all"), not
  // by default; set by the family's table.
  bool opt_in = false;
  // Tells the client how a long download goes when asked (a progress token).
  bool reports_progress = false;
  // A row holds plain function pointers only: copying one runs no code of
  // its tool's, so building and copying the table touches no page of the
  // families' code (a std::function would call its manager for each copy).
  const std::string& (*schema)() = nullptr;
  // The compact JSON text of the output schema in the given shape (view,
  // and whether lists may be cut); nullptr for tools whose result is plain
  // text (logs, fixed confirmations).
  const std::string& (*output_schema)(json::OutputShape) = nullptr;
  // The tool's function, of a type only `prepare_with` knows.
  using ErasedBody = void (*)();
  ErasedBody body = nullptr;
  Result<std::unique_ptr<PreparedCall>, std::string> (*prepare_with)(ErasedBody body, const json::Value& args) = nullptr;

  // Decodes a call's arguments into the tool's input record, or gives the
  // decoder's message when they do not fit it (nothing is sent then).
  // `args` must outlive the prepared call.
  Result<std::unique_ptr<PreparedCall>, std::string> prepare(const json::Value& args) const {
    return prepare_with(body, args);
  }
};

// A tool's call with its decoded input: what tool_row prepares.
template <json::Record In, class Body>
class PreparedCallOf final : public PreparedCall {
 public:
  PreparedCallOf(Body body, In input, const json::Value& args)
      : body_(body), input_(std::move(input)), args_(args) {}

  CallTargets targets() const override { return targets_of(input_); }

  ToolOutcome run(const ApiClient& api, const json::RenderPolicy& policy) override {
    ToolOutcome outcome = [&]() -> ToolOutcome {
      if constexpr (std::is_invocable_v<Body, const ApiClient&, const In&, const json::RenderPolicy&>) {
        return body_(api, input_, policy);
      } else {
        return body_(api, input_);
      }
    }();
    show(outcome, policy);
    constexpr bool pages = json::position_of<In>("page") < json::field_names<In>.size() &&
                           json::position_of<In>("page_size") < json::field_names<In>.size();
    if constexpr (pages) {
      if (policy.answers == json::Answers::Compact) add_page_hint(outcome, args_);
    }
    return outcome;
  }

 private:
  Body body_;  // the tool's function
  In input_;
  const json::Value& args_;
};

// Names one output schema of Out in the schema cache.
template <class Out, bool compact, bool capped>
struct SchemaKey {};

// The schemas of a row, as text. Like the rows themselves (below), they are
// made once and marked cold: the compiler then keeps them together, away
// from the code a call runs, so that listing the tools touches a few pages
// of the program rather than a few in every family's code.
template <json::Record In>
[[gnu::cold]] const std::string& input_schema_text() {
  return cached_schema(typeid(In), &json::input_schema<In>);
}
template <class Out>
[[gnu::cold]] const std::string& output_schema_text(json::OutputShape shape) {
  using json::OutputShape;
  if (shape.compact && shape.capped) {
    return cached_schema(typeid(SchemaKey<Out, true, true>), &json::output_schema<Out, OutputShape{true, true}>);
  }
  if (shape.compact) {
    return cached_schema(typeid(SchemaKey<Out, true, false>), &json::output_schema<Out, OutputShape{true, false}>);
  }
  if (shape.capped) {
    return cached_schema(typeid(SchemaKey<Out, false, true>), &json::output_schema<Out, OutputShape{false, true}>);
  }
  return cached_schema(typeid(SchemaKey<Out, false, false>), &json::output_schema<Out>);
}

// The row of a tool whose body takes an In (and, for a body that reads the
// platform's text itself, the call's render policy) and returns a
// ToolOutcome (or a Typed one).
template <json::Record In, class Body>
[[gnu::cold]] Tool tool_row(std::string_view name, std::string_view description, Body body, Effect effect,
              std::string_view title) {
  Tool t;
  t.name = name;
  t.description = description;
  t.effect = effect;
  t.title = title;
  t.schema = &input_schema_text<In>;
  static_assert(std::is_pointer_v<Body>, "a row's body is a function");
  t.body = reinterpret_cast<Tool::ErasedBody>(body);
  t.prepare_with = [](Tool::ErasedBody erased, const json::Value& args) -> Result<std::unique_ptr<PreparedCall>, std::string> {
    auto input = json::decode<In>(args);
    if (!input) return Failure{input.error().text()};
    return std::unique_ptr<PreparedCall>(
        std::make_unique<PreparedCallOf<In, Body>>(reinterpret_cast<Body>(erased), std::move(*input), args));
  };
  return t;
}

template <json::Record In>
Tool tool(std::string_view name, std::string_view description, ToolOutcome (*body)(const ApiClient&, const In&),
          Effect effect, std::string_view title) {
  return tool_row<In>(name, description, body, effect, title);
}
template <json::Record In>
Tool tool(std::string_view name, std::string_view description,
          ToolOutcome (*body)(const ApiClient&, const In&, const json::RenderPolicy&), Effect effect,
          std::string_view title) {
  return tool_row<In>(name, description, body, effect, title);
}

// A tool whose successful answers are JSON of type Out: the same row, plus
// the output schemas derived from Out.
template <json::Record In, class Out, class... Policy>
Tool tool(std::string_view name, std::string_view description,
          Typed<Out> (*body)(const ApiClient&, const In&, const Policy&...), Effect effect, std::string_view title) {
  Tool t = tool_row<In>(name, description, body, effect, title);
  t.output_schema = &output_schema_text<Out>;
  return t;
}

// The row of a tool that reports the progress of its download.
inline Tool reporting_progress(Tool t) {
  t.reports_progress = true;
  return t;
}

// Stamps the family name on each row of a family's table; an opt-in family
// is left out of the default selection.
std::vector<Tool> family(std::string_view name, std::vector<Tool> rows, bool opt_in = false);

// The full table, in family order; tools/list sorts it by name.
const std::vector<Tool>& all_tools();

// One function per family file returns its rows.
[[gnu::cold]] std::vector<Tool> issue_tools();
[[gnu::cold]] std::vector<Tool> pull_tools();
[[gnu::cold]] std::vector<Tool> repo_tools();
[[gnu::cold]] std::vector<Tool> group_tools();
[[gnu::cold]] std::vector<Tool> build_tools();
[[gnu::cold]] std::vector<Tool> workspace_tools();
[[gnu::cold]] std::vector<Tool> knowledge_tools();
[[gnu::cold]] std::vector<Tool> log_tools();

}  // namespace qel::tools
