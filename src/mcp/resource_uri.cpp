#include "mcp/resource_uri.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "json/write.hpp"

namespace qel::mcp {
namespace {

// The words that name a kind. They are matched against raw segments to find the kind, and against
// decoded ones to refuse them inside a repository path, so a repository segment "%69ssues" is
// refused too.
constexpr std::string_view kReserved[] = {"issues", "pulls", "builds"};

bool reserved(std::string_view segment) {
  return std::find(std::begin(kReserved), std::end(kReserved), segment) != std::end(kReserved);
}

// Returns -1 for a character that is not a hex digit, which decode_segment treats as a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Why a decoded segment cannot be one, if it cannot.
struct SegmentError {
  std::string why;
};

// One segment, decoded, or why it cannot be one.
Result<std::string, SegmentError> decode_segment(std::string_view raw) {
  if (raw.empty()) return Failure{SegmentError{std::string("empty path segment")}};
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // i + 2 < size requires both hex digits to be present, so "%4" or a trailing "%" is a bad
      // escape. "%41" at i = 0 in a size-3 segment passes (2 < 3).
      int high = i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
      int low = i + 2 < raw.size() ? hex_value(raw[i + 2]) : -1;
      if (high < 0 || low < 0) return Failure{SegmentError{"bad percent escape in '" + std::string(raw) + "'"}};
      // Hex case does not matter: %2f and %2F both decode to '/', which is then refused below.
      out += static_cast<char>(high * 16 + low);
      i += 2;
      continue;
    }
    // Delimiters of other URI parts have no business inside a segment.
    if (c == '\\' || c == '[' || c == ']' || c == ' ') {
      return Failure{SegmentError{"character '" + std::string(1, c) + "' must be percent-encoded in '" + std::string(raw) + "'"}};
    }
    out += c;
  }
  // These checks run on the decoded bytes, so an escaped control character or slash is refused
  // just like a raw one.
  for (unsigned char c : out) {
    if (c < 0x20 || c == 0x7f) return Failure{SegmentError{"control character in '" + std::string(raw) + "'"}};
    if (c == '/' || c == '\\') return Failure{SegmentError{"encoded slash in '" + std::string(raw) + "' (ambiguous)"}};
  }
  if (!json::valid_utf8(out)) return Failure{SegmentError{"'" + std::string(raw) + "' is not UTF-8"}};
  // Checked after decoding, so %2E%2E also counts as a dot segment.
  if (out == "." || out == "..") return Failure{SegmentError{std::string("dot segment")}};
  return out;
}

// At most 18 digits always fit in int64 (the limit is about 9.2e18), so from_chars cannot
// overflow. A leading zero, including "0" itself, is refused, so the value is at least 1.
Result<std::int64_t, std::string> positive_number(std::string_view text) {
  std::int64_t value = 0;
  bool digits = !text.empty() && text.size() <= 18 && text[0] != '0' &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return Failure{"'" + std::string(text) + "' is not a number (decimal, no leading zeros)"};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool build_sn(std::string_view text) {
  // At most 128 bytes, each a letter, a digit, '-', '_' or '.'. An empty sn is refused here,
  // though decode_segment already refuses empty segments.
  return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

void encode_segment(std::string& out, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : segment) {
    // Unreserved ASCII and every byte from 0x80 up are written unchanged, so UTF-8 names stay
    // readable. Every other byte becomes %XX with uppercase hex; a space, for example, becomes
    // %20.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~' || c >= 0x80;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

Result<ResourceRef, std::string> parse_resource_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "qel://";
  if (uri.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), uri.begin(),
                  [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
    return Failure{std::string("not a qel:// URI")};
  }
  std::string_view path = uri.substr(kScheme.size());
  // A raw '?' or '#' anywhere in the path is refused, while an escaped %3F is decoded into its
  // segment.
  if (path.find_first_of("?#") != std::string_view::npos) return Failure{std::string("query or fragment")};
  std::vector<std::string> segments;
  std::vector<std::string_view> raw_segments;
  std::size_t start = 0;
  // The loop always yields at least one segment before breaking, so front() below is valid.
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view raw = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto segment = decode_segment(raw);
    if (!segment) return Failure{segment.error().why};
    segments.push_back(std::move(*segment));
    raw_segments.push_back(raw);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The first segment stands where other schemes have user and port.
  if (raw_segments.front().find_first_of("@:") != std::string_view::npos) {
    return Failure{std::string("'@' or ':' in the first segment")};
  }

  ResourceRef ref;
  std::size_t n = segments.size();
  std::size_t repo_end = n;
  if (n >= 4 && raw_segments[n - 1] == "log" && raw_segments[n - 3] == "builds") {
    ref.kind = ResourceKind::BuildLog;
    ref.sn = segments[n - 2];
    repo_end = n - 3;
  } else if (n >= 3 && reserved(raw_segments[n - 2])) {
    std::string_view word = raw_segments[n - 2];
    repo_end = n - 2;
    if (word == "builds") {
      ref.kind = ResourceKind::Build;
      ref.sn = segments[n - 1];
    } else {
      ref.kind = word == "issues" ? ResourceKind::Issue : ResourceKind::Pull;
      auto number = positive_number(raw_segments[n - 1]);
      if (!number) return Failure{number.error()};
      ref.number = *number;
    }
  }
  if ((ref.kind == ResourceKind::Build || ref.kind == ResourceKind::BuildLog) && !build_sn(ref.sn)) {
    return Failure{"'" + ref.sn + "' is not a build number"};
  }
  if (repo_end < 2) return Failure{std::string("a repository path has at least two segments (group/repo)")};
  for (std::size_t i = 0; i < repo_end; ++i) {
    if (reserved(segments[i])) {
      return Failure{"'" + segments[i] + "' inside the repository path (ambiguous)"};
    }
    if (i > 0) ref.repo += '/';
    ref.repo += segments[i];
  }
  return ref;
}

// Each repository piece between slashes is encoded separately, so the separating slashes stay
// literal. sn is appended unencoded, which suits any sn that passed build_sn.
std::string resource_uri(const ResourceRef& ref) {
  std::string out = "qel://";
  std::size_t start = 0;
  while (true) {
    std::size_t slash = ref.repo.find('/', start);
    encode_segment(out, std::string_view(ref.repo).substr(start, slash == std::string::npos ? std::string::npos
                                                                                            : slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  switch (ref.kind) {
    case ResourceKind::Repository: break;
    case ResourceKind::Issue: out += "/issues/" + std::to_string(ref.number); break;
    case ResourceKind::Pull: out += "/pulls/" + std::to_string(ref.number); break;
    case ResourceKind::Build: out += "/builds/" + ref.sn; break;
    case ResourceKind::BuildLog: out += "/builds/" + ref.sn + "/log"; break;
  }
  return out;
}

}  // namespace qel::mcp
