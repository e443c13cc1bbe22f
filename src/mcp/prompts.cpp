// prompts/list and prompts/get: four workflows. A prompt either asks the
// model to call named tools (the model fetches what it needs, nothing is
// read here) or embeds resources read exactly as resources/read reads them.
// A prompt is listed only where every tool it names is offered.
#include "json/write.hpp"
#include "mcp/offerings.hpp"

namespace qel::mcp {
namespace {

// Builds one user message whose content is plain text. write_string appends the text as a JSON
// string literal, so quotes and control characters in it come out escaped.
std::string text_message(std::string_view text) {
  std::string out = R"({"role":"user","content":{"type":"text","text":)";
  json::write_string(out, text);
  out += "}}";
  return out;
}

// A contents item (TextResourceContents) as an embedded resource.
std::string resource_message(std::string_view contents_item) {
  // contents_item is appended verbatim, so it must already be one complete JSON object; otherwise
  // the message is not valid JSON.
  std::string out = R"({"role":"user","content":{"type":"resource","resource":)";
  out += contents_item;
  out += "}}";
  return out;
}

// Returns s as a quoted JSON string literal, used to splice a repository name into the example
// tool arguments below.
std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// The text of each prompt's first message, with its arguments in place.
std::string prompt_text(std::string_view name, const ResourceRef& ref) {
  // repo is the quoted form used inside the JSON examples, while ref.repo is used raw in the
  // prose. For example, a repository a/b appears as a/b in the sentence and as "a/b" in the
  // arguments.
  std::string repo = json_text(ref.repo);
  if (name == "triage-issues") {
    return "Triage the open issues of the repository " + ref.repo +
           ".\n\n1. Call qel_list_issues with {\"repo\":" + repo +
           ",\"state\":\"open\",\"order_by\":\"-updated_at\",\"page_size\":50} (and the next pages while they are "
           "full).\n2. Call qel_list_issue_labels or qel_get_issue for an issue whose labels or description you "
           "need.\n3. For each issue propose a priority (P0 to P3) and labels, and say whether it duplicates "
           "another, lacks information to act on, or can be closed.\n\nAnswer with a table grouped by proposed "
           "priority, then the duplicates and the issues to close. Change nothing on the platform unless asked.";
  }
  // ref.number was filled by parsing the pulls URI, so the number written here is the parsed one,
  // printed without leading zeros.
  if (name == "review-pull") {
    return "Review pull request " + std::to_string(ref.number) + " of the repository " + ref.repo +
           ". Its record (source and target refs, reviewers, status checks) and its comments follow as "
           "resources.\n\nSay what the change is for, whether its status checks pass, which review comments are "
           "still open, and what should happen before it is merged. The platform gives no diff through these "
           "tools: where the change itself matters, say which files or commits a reviewer should look at.";
  }
  // ref.sn has passed the parser's build-number check, so it holds only letters, digits, '.', '_'
  // and '-'.
  if (name == "explain-build-failure") {
    return "Explain why build " + ref.sn + " of the repository " + ref.repo +
           " failed. Its status, with each pipeline's stages, follows as a resource.\n\n1. Find the first "
           "stage whose status is a failure, and its pipeline id.\n2. Call qel_search_build_log with {\"repo\":" +
           repo + ",\"pipeline_id\":\"<that pipeline id>\",\"pattern\":\"(?i)error|fail|exception|fatal\","
           "\"context\":5} to find the failing lines; qel_read_build_log with {\"failed_stage\":true} shows the "
           "stage's last lines.\n3. Say which step failed, the most likely cause and a fix, quoting the decisive "
           "log lines.";
  }
  // Every name not matched above falls through to the activity summary, so a prompt in the table
  // with no branch of its own gets this text.
  return "Summarise the recent activity of the repository " + ref.repo +
         ".\n\n1. Call qel_list_issues with {\"repo\":" + repo +
         ",\"order_by\":\"-updated_at\",\"page_size\":20}.\n2. Call qel_list_pulls with {\"repo\":" + repo +
         ",\"state\":\"all\",\"order_by\":\"-updated_at\",\"page_size\":20}.\n3. Call qel_get_build_logs with "
         "{\"repo\":" +
         repo + ",\"pagesize\":20}.\n\nWrite a short summary: what was opened, merged and closed, what is blocked, "
         "and whether the builds are healthy.";
}

// One prompts/list entry: name, title, description and the argument list. Each argument's required
// flag is written as a JSON boolean, and an empty argument list gives "arguments":[].
std::string prompt_entry(const PromptDef& p) {
  std::string out = R"({"name":)";
  json::write_string(out, p.name);
  out += R"(,"title":)";
  json::write_string(out, p.title);
  out += R"(,"description":)";
  json::write_string(out, p.description);
  out += R"(,"arguments":[)";
  for (std::size_t i = 0; i < p.arguments.size(); ++i) {
    if (i) out += ',';
    out += R"({"name":)";
    json::write_string(out, p.arguments[i].name);
    out += R"(,"description":)";
    json::write_string(out, p.arguments[i].description);
    out += R"(,"required":)";
    out += p.arguments[i].required ? "true" : "false";
    out += '}';
  }
  out += "]}";
  return out;
}

// The members of a prompts/get result without the enclosing braces. Each message must already be a
// complete JSON object, and the messages are joined with commas in the order given.
std::string get_members(const PromptDef& p, const std::vector<std::string>& messages) {
  std::string out = R"("description":)";
  json::write_string(out, p.description);
  out += R"(,"messages":[)";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) out += ',';
    out += messages[i];
  }
  out += ']';
  return out;
}

}  // namespace

Step Protocol::prompt_method(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection,
                             const LegacyConnection& connection) const {
  // Both helpers bind era (and invalid also binds m), so every answer and error below is written
  // in the request's own era.
  auto answer_step = [&](std::string line) { return answer_in(era, std::move(line)); };
  auto invalid = [&](std::string text) { return invalid_params_in(era, m, text); };
  if (m.method == "prompts/list") {
    std::string members = selected_list("prompts", prompt_table(), selection, prompt_entry);
    // The cache hint's flag is set when the request narrowed the tool selection, which is the case
    // where this listing can differ from the server's own.
    CacheHint cache{kListTtlMs, incoming.narrowed_tools != nullptr};
    return answer_step(era_result_line(m.id, era, members, &cache));
  }
  if (m.method != "prompts/get") {
    return method_not_found_in(era, m);
  }

  // A missing name and a name that is not a JSON string both get the same invalid-params text.
  const json::Value* name = m.param("name");
  if (!name || !name->is_string()) return invalid("failed to deserialize parameters: missing field `name`");
  const PromptDef* def = nullptr;
  // A prompt whose tools are not all in the selection is treated as unknown, so a narrowed request
  // cannot fetch it. The loop does not stop at a match, so the last matching entry wins.
  for (const auto& p : prompt_table()) {
    if (p.name == name->get_ref<const std::string&>() && all_selected(p.tools, selection)) def = &p;
  }
  if (!def) return invalid("unknown prompt: " + name->get<std::string>());

  const json::Value* given = m.param("arguments");
  // An arguments value that is not an object, and any value that is not a string, count as absent:
  // {"number":5} is not taken, only {"number":"5"}.
  auto argument = [&](std::string_view key) -> std::optional<std::string> {
    if (!given || !given->is_object()) return std::nullopt;
    auto it = given->find(key);
    if (it == given->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Only required arguments are checked; optional ones and unknown keys pass without complaint.
  for (const auto& a : def->arguments) {
    if (a.required && !argument(a.name)) return invalid("missing required argument `" + std::string(a.name) + "`");
  }
  // The arguments are read as the resource URI they would make (each
  // segment of the path encoded), so a prompt takes exactly what a resource
  // read takes.
  ResourceRef ref;
  ref.repo = *argument("repo");
  // Only review-pull and explain-build-failure embed a resource. Every other prompt leaves embeds
  // empty and is answered without a platform read.
  std::string_view embeds = def->name == "review-pull"             ? "pulls"
                            : def->name == "explain-build-failure" ? "builds"
                                                                   : "";
  std::string uri = resource_uri(ref);
  if (embeds == "pulls") uri += "/pulls/" + *argument("number");
  if (embeds == "builds") uri += "/builds/" + *argument("sn");
  auto parsed = parse_resource_uri(uri);
  // A prompt that embeds nothing must name a repository alone. A repo argument such as
  // "a/issues/5" parses as an issue and is refused with "not a repository path".
  if (!parsed || (embeds.empty() && parsed->kind != ResourceKind::Repository)) {
    return invalid("invalid arguments for prompt " + std::string(def->name) + ": " +
                   (parsed ? std::string("not a repository path") : parsed.error()));
  }
  // From here ref holds what the parser read back, including the number or sn used by the
  // embedding prompts.
  ref = std::move(*parsed);
  // The scope check runs after parsing, so it sees the repository exactly as a resource read
  // would. A refusal is answered before anything reaches the platform.
  if (auto scope = scope_for(incoming); scope && !scope->allows_repo(ref.repo)) {
    return invalid("repository '" + ref.repo + "' is outside the repository scope of this server (" +
                   scope->describe() + "); nothing was sent");
  }

  std::string text = prompt_text(def->name, ref);
  // A prompt that embeds nothing is answered at once with its single text message, and no platform
  // call is made.
  if (embeds.empty()) return answer_step(era_result_line(m.id, era, get_members(*def, {text_message(text)}), nullptr));

  Step s;
  s.kind = Step::Kind::Run;
  s.request_id = m.id;
  // The run captures ref, text, the maker and the id by value, so it can execute after
  // prompt_method has returned.
  s.run = [def, ref = std::move(ref), text = std::move(text), make = run_maker(m, incoming, era, selection, connection),
           id = m.id, era](const api::ApiClient& api) -> Answer {
    // read_resource reads the same URI a resources/read would, through the maker. A failed read
    // becomes its own answer, and no prompt messages are sent.
    ResourceContents read = read_resource(ref, resource_uri(ref), make, api);
    if (read.failure) return failed_read_answer(id, era, *read.failure);
    std::vector<std::string> messages{text_message(text)};
    // Each contents item follows the instruction text as a separate embedded-resource message, in
    // the order the read returns them.
    for (const auto& item : read.items) messages.push_back(resource_message(item));
    return {era_result_line(id, era, get_members(*def, messages), nullptr), era};
  };
  return s;
}

}  // namespace qel::mcp
