#pragma once
// Functions looked up by name in a shared library opened at run time: the
// libraries that cost start-up time and memory (libcurl and the TLS stack
// it brings) are opened when the first request needs them, not at start-up.
#include <dlfcn.h>

namespace qel::base {

// Points `out` at the function `name` of the opened library; false when the
// library has no such function.
template <class F>
bool bind_symbol(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

}  // namespace qel::base
