#include "base/digest.hpp"

#include <cstddef>

#include "base/dynamic_library.hpp"

namespace qel::base {
namespace {

struct Crypto {
  unsigned char* (*sha256)(const unsigned char* data, std::size_t length, unsigned char* out) = nullptr;
  const void* (*evp_sha256)() = nullptr;
  unsigned char* (*hmac)(const void* md, const void* key, int key_length, const unsigned char* data,
                         std::size_t length, unsigned char* out, unsigned int* out_length) = nullptr;
  int (*memcmp)(const void* a, const void* b, std::size_t length) = nullptr;
};

const Crypto* load() {
  static Crypto crypto;
  void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  bool ok = bind_symbol(library, "SHA256", crypto.sha256) && bind_symbol(library, "EVP_sha256", crypto.evp_sha256) &&
            bind_symbol(library, "HMAC", crypto.hmac) && bind_symbol(library, "CRYPTO_memcmp", crypto.memcmp);
  return ok ? &crypto : nullptr;
}

const Crypto* crypto() {
  static const Crypto* loaded = load();  // once, whichever thread asks first
  return loaded;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<Digest> sha256(std::string_view data) {
  const Crypto* c = crypto();
  if (!c) return std::nullopt;
  Digest out{};
  c->sha256(bytes(data), data.size(), out.data());
  return out;
}

std::string to_hex(const Digest& digest) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (auto b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto digest = sha256(data);
  return digest ? to_hex(*digest) : std::string();
}

std::optional<Digest> hmac_sha256(std::string_view key, std::string_view message) {
  const Crypto* c = crypto();
  if (!c) return std::nullopt;
  Digest out{};
  unsigned int length = 0;
  if (!c->hmac(c->evp_sha256(), key.data(), static_cast<int>(key.size()), bytes(message), message.size(), out.data(),
               &length) ||
      length != out.size()) {
    return std::nullopt;
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const Crypto* c = crypto();
  if (c) return c->memcmp(a.data(), b.data(), a.size()) == 0;
  // Without libcrypto: the same constant-time comparison by hand.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace qel::base
