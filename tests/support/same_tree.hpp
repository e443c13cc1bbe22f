#pragma once
// Whether two document trees are the same, number kinds included: nlohmann's
// == takes 1 and 1u, or 0.0 and -0.0, as equal, and a reader that built the
// other kind would change what a record decoder accepts.
#include <cstddef>

#include "json/parse.hpp"

namespace qel::testing {

inline bool same_tree(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_tree(x.value(), y.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_tree(a[i], b[i])) return false;
    }
    return true;
  }
  return a.dump() == b.dump();
}

}  // namespace qel::testing
