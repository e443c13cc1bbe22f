/*
 * Turns JSON text into a Value tree in two tries: read_tree runs the quick Reader, which gives up
 * on any fault or repeated key, and parse_full then runs the JSON library's SAX parse with
 * DomBuilder as its handler. DomBuilder keeps a stack of the open containers and a slot for the
 * member whose key came last, so each new value lands at the root, at an array's end or in that
 * slot. without_markers strips the duplicate-key markers that DomBuilder leaves.
 */
#include "json/parse.hpp"

#include <vector>

#include "json/reader.hpp"

namespace qel::json {
namespace {

class DomBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  Value root;
  // Holds the first fault's wording; once set, later messages never replace it.
  std::string error;

  bool null() { return add(Value(nullptr)) != nullptr; }
  bool boolean(bool v) { return add(Value(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return add(Value(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return add(Value(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return add(Value(v)) != nullptr; }
  bool string(string_t& v) { return add(Value(std::move(v))) != nullptr; }
  bool binary(binary_t&) { return add(Value(nullptr)) != nullptr; }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // On {"a":1,"a":2} the second key finds "a" present, so a null marker member is added and
    // slot_ points at "a" again, where 2 then replaces 1.
    Value& object = *stack_.back();
    if (object.contains(k)) object[std::string(1, '\xff') + k] = nullptr;
    slot_ = &object[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) error = strip_prefix(ex.what());
    // Returning false ends sax_parse with a failure.
    return false;
  }

 private:
  // Open containers, innermost last; its size is the depth that open checks.
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;

  static std::string strip_prefix(std::string_view what) {
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    if (!what.empty() && what.front() == '[') {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  // A value with no open container is the whole document; inside an object it goes to the slot the
  // last key made.
  Value* add(Value&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool open(Value&& container) {
    // Checked before pushing, so at most kMaxDepth containers are ever open at once.
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(add(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

std::optional<Value> read_tree(std::string_view text) {
  Reader r(text);
  Value tree;
  // GiveUp makes a repeated key fail here, so parse_full can mark it; finish refuses anything but
  // blanks after the value.
  if (!read_tree_value(r, tree, RepeatedKey::GiveUp) || !r.finish()) return std::nullopt;
  return tree;
}

Result<Value, ParseError> parse(std::string_view text) {
  if (auto tree = read_tree(text)) return std::move(*tree);
  return parse_full(text);
}

Result<Value, ParseError> parse_full(std::string_view text) {
  // The JSON library would skip a byte-order mark; JSON text has none (nor
  // does the reader take one).
  if (text.starts_with("\xEF\xBB\xBF")) return ParseError{"expected value at line 1 column 1"};
  // The JSON library reads a NUL byte as the end of the input, which would
  // accept "{...}\0anything" as the text before the NUL: no JSON text holds
  // a NUL, anywhere (the reader refuses one wherever it stands).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    // Bytes count from 1: in "{}" followed by a NUL, the NUL is byte 3.
    return ParseError{"invalid character NUL at byte " + std::to_string(nul + 1)};
  }
  DomBuilder builder;
  bool ok = false;
  try {
    // The last argument makes the parse strict, so any text after the value is a fault.
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    if (builder.error.empty()) builder.error = ex.what();
    ok = false;
  }
  if (!ok) {
    if (builder.error.empty()) builder.error = "invalid JSON";
    return ParseError{std::move(builder.error)};
  }
  return std::move(builder.root);
}

// Objects and arrays are rebuilt member by member at every depth; other values are returned as
// copies.
Value without_markers(const Value& value) {
  if (value.is_object()) {
    Value out = Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!is_duplicate_marker(it.key())) out[it.key()] = without_markers(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& element : value) out.push_back(without_markers(element));
    return out;
  }
  return value;
}

}  // namespace qel::json
