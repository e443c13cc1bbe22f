#pragma once
// The content-safety rail: text that people wrote (issue and pull request
// bodies, comments, build logs) reaches the assistant without what a reader
// of the platform's pages could not see, such as hidden HTML comments,
// invisible characters and bidirectional overrides (json/untrusted_text.hpp).
// It acts on the way out only: every renderer and every tool that reads the
// platform's text itself strips under the render policy it is handed.
#include "json/render_policy.hpp"
#include "rails/rail.hpp"

namespace qel::rails {

inline void content_safety_shape(const CallRails& rails, json::RenderPolicy& policy) {
  policy.strip_text = rails.strip_text;
}

}  // namespace qel::rails
