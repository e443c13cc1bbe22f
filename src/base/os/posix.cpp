// The parts of the seam that every POSIX system the server runs on shares.
#include <dlfcn.h>

#include <initializer_list>

#include "base/os/os.hpp"
#include "base/os/os_private.hpp"

namespace qel::base::os {

void* open_first(std::initializer_list<const char*> names, std::string& error) {
  error.clear();
  for (const char* name : names) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    const char* why = dlerror();
    if (why != nullptr && error.empty()) error = why;
  }
  return nullptr;
}

}  // namespace qel::base::os
