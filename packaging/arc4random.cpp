// Linked into the MCP bundle's binary only, which carries GCC 12's C++
// runtime (-static-libstdc++). That libstdc++.a was built against glibc 2.36
// and its std::random_device calls arc4random, which glibc has only since
// 2.36; random.o comes in with the string instantiations even though this
// program never asks for a random_device. Defining arc4random here keeps the
// binary's glibc floor at 2.34 (RHEL 9 and its rebuilds): the reference
// resolves to this function and no GLIBC_2.36 version is recorded.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  for (;;) {
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    // getrandom exists since Linux 3.17 and a 4-byte read is never short;
    // anything but an interrupted call means there is no entropy to give.
    if (got < 0 && errno != EINTR) std::abort();
  }
}
