#pragma once
// What an answer passes through on its way to the assistant, beyond its
// record: content safety strips hidden text from UserText members, a
// repository scope drops list entries whose RepoPath or GroupPath member lies
// outside it, and the compact view writes less of it. The platform client installs a call's policy on its thread
// while it decodes that call's answers, so that the generic readers and
// writers below it need no extra argument.
#include "base/repo_scope.hpp"
#include "json/compact_fields.hpp"

namespace qel::json {

struct RenderPolicy {
  bool strip_text = false;
  const base::RepoScope* scope = nullptr;
  // The view answers are written in (json/compact_fields.hpp).
  Answers answers = Answers::Full;
  bool active() const { return strip_text || scope || answers != Answers::Full; }
};

// The policy of the call this thread is decoding, or nullptr.
const RenderPolicy* current_render_policy();

class ScopedRenderPolicy {
 public:
  explicit ScopedRenderPolicy(const RenderPolicy* policy);
  ~ScopedRenderPolicy();
  ScopedRenderPolicy(const ScopedRenderPolicy&) = delete;
  ScopedRenderPolicy& operator=(const ScopedRenderPolicy&) = delete;

 private:
  const RenderPolicy* previous_;
};

}  // namespace qel::json
