#pragma once
// What an answer passes through on its way to the assistant, beyond its
// record: content safety strips hidden text from UserText members, an entry
// filter drops list entries by the RepoPath or GroupPath member they name,
// and the compact view writes less of it. The call's guard rails decide it;
// whoever renders the answer is handed it as an argument.
#include <string_view>

#include "json/compact_fields.hpp"

namespace qel::json {

// Decides from the path a list entry names whether the list keeps it. An
// entry that names no path at all is dropped wherever a filter is set.
class EntryFilter {
 public:
  virtual ~EntryFilter() = default;
  virtual bool keeps_repo(std::string_view path) const = 0;
  virtual bool keeps_group(std::string_view path) const = 0;
};

struct RenderPolicy {
  bool strip_text = false;
  const EntryFilter* entries = nullptr;  // nullptr keeps every entry
  // The view answers are written in (json/compact_fields.hpp).
  Answers answers = Answers::Full;
  bool active() const { return strip_text || entries || answers != Answers::Full; }
};

}  // namespace qel::json
