#include "rails/output.hpp"

#include "json/reader.hpp"
#include "json/record_schema.hpp"

namespace qel::rails {
namespace {

// The longest run of whole elements from the start of the compact JSON array
// `list` that is at most `limit` bytes long as an array, and how many
// elements it keeps of how many.
struct ListPrefix {
  std::string json;
  std::size_t kept = 0, total = 0;
};

ListPrefix list_prefix(std::string_view list, std::size_t limit) {
  json::Reader reader(list);
  ListPrefix prefix;
  std::size_t kept = 0;  // where the last element that fits ends
  bool fits = true;
  reader.array([&] {
    if (!reader.skip()) return false;
    ++prefix.total;
    std::size_t end = list.size() - reader.remaining();
    if (fits && end + 1 <= limit) {
      kept = end;
      ++prefix.kept;
    } else {
      fits = false;
    }
    return true;
  });
  if (kept == 0) {
    prefix.json = "[]";
  } else {
    prefix.json = list.substr(0, kept);
    prefix.json += ']';
  }
  return prefix;
}

// A list answer cut to `limit`: the structured content keeps the entries
// that fit and says how many it left out, and the text's note says the same.
void cut_list(tools::ToolOutcome& outcome, tools::JsonText& list, std::size_t limit, bool structured) {
  ListPrefix prefix = list_prefix(list.text, limit);
  std::size_t omitted = prefix.total - prefix.kept;
  if (structured) {
    std::string members = list.members;
    members += R"(,")";
    members += json::kTruncatedProperty;
    members += R"(":true,")";
    members += json::kOmittedProperty;
    members += R"(":)";
    members += std::to_string(omitted);
    append_structured_list(outcome.structured, prefix.json, members);
  }
  outcome.text = cap_output(std::move(list.text), limit,
                            std::to_string(omitted) + " of " + std::to_string(prefix.total) + " entries left out");
}

}  // namespace

std::string cap_output(std::string text, std::size_t limit, std::string_view detail) {
  if (text.size() <= limit) return text;
  // The note's length depends on the count it reports: settle both.
  std::string note;
  std::size_t keep = limit;
  for (int round = 0; round < 3; ++round) {
    keep = limit > note.size() ? limit - note.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
    note = "\n[output truncated: " + std::to_string(text.size() - keep) + " more bytes not shown";
    if (!detail.empty()) {
      note += "; ";
      note += detail;
    }
    note += "; narrow the arguments or fetch the rest page by page]";
  }
  text.resize(keep);
  text += note;
  return text;
}

void append_structured_list(std::string& out, std::string_view list, std::string_view members) {
  out += R"({")";
  out += json::kListProperty;
  out += R"(":)";
  out += list;
  out += members;
  out += '}';
}

void output_after(tools::ToolOutcome& outcome, std::size_t limit, bool structured) {
  // Error texts are short and must stay whole; only results are capped.
  if (outcome.is_error) return;
  if (!outcome.json) {
    if (limit > 0 && outcome.text.size() > limit) outcome.text = cap_output(std::move(outcome.text), limit);
    return;
  }
  tools::JsonText& json = *outcome.json;
  if (limit > 0 && json.text.size() + json.members.size() > limit) {
    // Structured content must stay whole JSON: a list keeps the elements
    // that fit in the limit, a record stays as it is.
    if (json.list) {
      cut_list(outcome, json, limit, structured);
    } else {
      if (structured) outcome.structured = json.text;
      outcome.text = cap_output(std::move(json.text), limit);
    }
    outcome.json.reset();  // cut short and with a note: no longer JSON
  } else if (json.list && !json.members.empty()) {
    // A list with members beside its entries is shown as that object, in
    // the text as in the structured content.
    std::string whole;
    append_structured_list(whole, json.text, json.members);
    json = tools::JsonText{.text = std::move(whole)};
  }
}

}  // namespace qel::rails
