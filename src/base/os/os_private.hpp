#pragma once
// Shared by the seam's own files, not by its users.
#include <initializer_list>
#include <string>

namespace qel::base::os {

// Opens the first of `names` that loads; null and the loader's text for the
// first failure in `error` otherwise.
void* open_first(std::initializer_list<const char*> names, std::string& error);

}  // namespace qel::base::os
