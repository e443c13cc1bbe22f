/*
 * Keeps one render policy per thread, null until set; ScopedRenderPolicy swaps one in and restores
 * the outer one on destruction, so scopes must nest.
 */
#include "json/render_policy.hpp"

namespace qel::json {
namespace {
thread_local const RenderPolicy* current = nullptr;
}

const RenderPolicy* current_render_policy() {
  return current;
}

ScopedRenderPolicy::ScopedRenderPolicy(const RenderPolicy* policy) : previous_(current) {
  current = policy;
}
ScopedRenderPolicy::~ScopedRenderPolicy() {
  current = previous_;
}

}  // namespace qel::json
