/*
 * Builds and checks the consent step that stands between a write-capable tool call and the
 * platform. consent_before takes one of three paths. When the client cannot be asked, it allows or
 * refuses outright. With an open connection, it asks and waits. Otherwise it answers with an
 * InputRequiredResult whose signed state the client echoes back. On that retry, state_problem
 * checks the tag, expiry, caller, tool and argument digest, rails.consent_given carries the
 * answer, and SpentStates lets the state be used once. The question shows each argument the tool
 * takes, quoted and escaped.
 */
#include "rails/consent.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

#include "base/digest.hpp"
#include "base/unicode_text.hpp"
#include "base/os/os.hpp"
#include "json/write.hpp"
#include "rails/rail.hpp"

namespace qel::rails {
namespace {

// The name under which the one elicitation is put in inputRequests and looked up again in
// inputResponses; both sides must use the same key.
constexpr std::string_view kInputKey = "qel_consent";
// The URL-safe base64 alphabet: a digit's value is its index here, so both codecs below must share
// it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes without padding: bits pile up in `buffer` and each full 6 are emitted. For "M" (0x4D),
// the top 6 bits give 19 ('T'), then the 2 left over are shifted up to 6 bits, giving 16 ('Q'):
// "TQ". Older bits shift off the top of `buffer`; only the lowest pending bits are ever read.
std::string base64url(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// The inverse: a byte is emitted each time 8 bits have gathered. Any character outside the
// alphabet, '=' padding included, makes it fail, and the few bits left at the end are dropped.
std::optional<std::string> from_base64url(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Only the 64 alphabet characters are searched, not the terminating NUL, so a '\0' in the text
    // is rejected.
    const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
    if (!at) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The tag of `payload`, or "" when it cannot be computed (then no state is
// ever accepted: see the check below).
std::string mac(const std::string& key, std::string_view payload) {
  auto digest = base::hmac_sha256(key, payload);
  if (!digest) return {};
  // The 32-byte digest encodes to 43 characters (256 bits in 6-bit digits, rounded up).
  return base64url(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

constexpr std::size_t kShownValueChars = 200;

// A value the agent chose, as the person is shown it: a string in quotes,
// anything else as its JSON; escaped and cut (base::escape_unseen).
std::string quoted(const json::Value& value) {
  if (value.is_string()) {
    return '"' + base::escape_unseen(value.get_ref<const std::string&>(), {.quote = true, .max_chars = kShownValueChars}) +
           '"';
  }
  // A non-string is shown as its JSON text without quotes, for example true or 3, still escaped
  // and cut.
  return base::escape_unseen(json::to_text(value), {.max_chars = kShownValueChars});
}

// A path shown bare only when it is a plain slug, which cannot hold a blank,
// a line break or anything that reads as more of the sentence.
std::string shown_path(const std::string& path) {
  // Paths longer than 120 bytes are quoted as well, and so are cut to kShownValueChars; an empty
  // path comes out as a pair of quotes.
  bool plain = !path.empty() && path.size() <= 120;
  for (char c : path) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '-' || c == '_' || c == '.');
  }
  return plain ? path : quoted(json::Value(path));
}

// The first repository, else the first group, then the number. For repository "a/b" and number 7
// this gives " on a/b #7"; it is empty when the call names neither and has no number.
std::string describe_target(const tools::CallTargets& targets) {
  std::string out;
  if (!targets.repos.empty()) {
    out = " on " + shown_path(targets.repos.front());
  } else if (!targets.groups.empty()) {
    out = " on " + shown_path(targets.groups.front());
  }
  if (targets.number) out += " #" + std::to_string(*targets.number);
  return out;
}

// "\n  name: value" for each argument given that the tool takes, in name
// order; the ones it does not take change nothing and are only counted.
std::string describe_arguments(const tools::Tool& tool, const json::Value& args) {
  if (!args.is_object() || args.empty()) return {};
  json::Value properties = json::Value::object();
  // The schema text is parsed for each question. Without a schema, or without a properties object
  // in it, every argument counts as one the tool does not take.
  if (tool.schema) {
    auto schema = json::parse(tool.schema());
    if (schema && schema->is_object()) {
      auto it = schema->find("properties");
      if (it != schema->end() && it->is_object()) properties = *it;
    }
  }
  std::string out;
  std::size_t ignored = 0;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (!properties.contains(it.key())) {
      ++ignored;
      continue;
    }
    out += "\n  " + it.key() + ": " + quoted(it.value());
  }
  if (!out.empty()) out = "\nWith these arguments:" + out;
  if (ignored > 0) out += "\n(and " + std::to_string(ignored) + " argument(s) the tool does not take)";
  return out;
}

}  // namespace

// Under the lock, entries whose forget time has passed are dropped, then the state is inserted.
// emplace fails on a state already present, which is how a second use is caught.
bool SpentStates::spend(std::string_view state, std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::erase_if(until_, [now](const auto& entry) { return entry.second < now; });
  // A state still valid now expires within one lifetime.
  return until_.emplace(std::string(state), now + kStateLifetimeSeconds + 1).second;
}

bool needs_consent(ConfirmMode mode, const tools::Tool& tool) {
  switch (mode) {
    case ConfirmMode::Off:
      return false;
    case ConfirmMode::Destructive:
      return tool.effect == tools::Effect::Destroy;
    case ConfirmMode::Writes:
      return tool.effect != tools::Effect::Read;
  }
  // Reached only for a mode value outside the enum's three.
  return false;
}

// An empty path gives a fresh 32-byte key from the OS random source on each load, so states signed
// under an earlier key no longer verify.
Result<StateKey, std::string> load_state_key(const std::string& path) {
  if (path.empty()) {
    std::string key(32, '\0');
    if (!base::os::random_bytes({reinterpret_cast<unsigned char*>(key.data()), key.size()})) {
      return std::string("cannot make a random state key");
    }
    return StateKey{std::move(key)};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read the state key file '" + path + "'";
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  // Trailing CR and LF bytes have already been stripped, so a key file ending in a line break
  // signs with the same bytes; fewer than 32 after that is refused.
  if (key.size() < 32) return "the state key file '" + path + "' holds fewer than 32 bytes";
  return StateKey{std::move(key)};
}

// The digest covers every argument, taken or not, so any change to them between the question and
// the retry makes the state fail as "issued for another call".
std::string arguments_digest(const json::Value& args) {
  return base::sha256_hex(json::to_text(args));
}

// The payload is a JSON object with tool, args digest, caller, expires and nonce. It is
// base64url-encoded, the tag is computed over the encoded text, and the state is the encoded text,
// a dot, then the tag.
std::string make_state(const std::string& key, const ConsentSubject& subject, std::int64_t expires) {
  std::string payload = R"({"tool":)";
  json::write_string(payload, subject.tool);
  payload += R"(,"args":)";
  json::write_string(payload, subject.args_digest);
  payload += R"(,"caller":)";
  json::write_string(payload, subject.caller);
  payload += R"(,"expires":)" + std::to_string(expires);
  // Each question gets a state of its own, even for the same call in the
  // same second: a state is spent by the call it allowed, and asking again
  // must give one that works.
  static std::atomic<std::uint64_t> issued{0};
  // The nonce joins the wall clock in nanoseconds with a process-wide counter, so two states made
  // in the same nanosecond still differ.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  payload += R"(,"nonce":")" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
             "-" + std::to_string(issued.fetch_add(1, std::memory_order_relaxed)) + "\"}";
  std::string encoded = base64url(payload);
  // When the key cannot produce a tag, mac gives an empty tag, and state_problem refuses every
  // such state.
  return encoded + "." + mac(key, encoded);
}

std::optional<std::string> state_problem(const std::string& key, std::string_view state, const ConsentSubject& subject,
                                         std::int64_t now) {
  // The tag is verified before the payload is decoded or parsed, so nothing in an altered state is
  // read.
  auto dot = state.find('.');
  if (dot == std::string_view::npos) return "it is malformed";
  std::string_view encoded = state.substr(0, dot);
  std::string expected = mac(key, encoded);
  // The part after the first dot must equal the tag recomputed over the part before it.
  if (expected.empty() || !base::same_secret(expected, state.substr(dot + 1)))
    return "it was not issued by this server or was altered";
  auto payload = from_base64url(encoded);
  if (!payload) return "it is malformed";
  auto parsed = json::parse(*payload);
  if (!parsed || !parsed->is_object()) return "it is malformed";
  const json::Value& v = *parsed;
  auto text = [&](const char* name) {
    auto it = v.find(name);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto expires = v.find("expires");
  // A state made with expires = issued + 300 still passes at exactly that second and has expired
  // one second later.
  if (expires == v.end() || !expires->is_number_integer() || expires->get<std::int64_t>() < now)
    return "it has expired";
  // The caller is checked before the call, so a state presented by another token is reported as
  // another caller's, even if it was for this call.
  if (text("caller") != subject.caller) return "it was issued to another caller";
  if (text("tool") != subject.tool || text("args") != subject.args_digest) return "it was issued for another call";
  return std::nullopt;
}

std::string consent_question(const tools::Tool& tool, const tools::CallTargets& targets, const json::Value& args) {
  // For a Destroy tool named t on "a/b" #7, this starts "Allow t on a/b #7? It cannot be undone.",
  // followed by the argument lines.
  std::string question = "Allow " + std::string(tool.name) + describe_target(targets) + "?";
  if (tool.effect == tools::Effect::Destroy) question += " It cannot be undone.";
  return question + describe_arguments(tool, args);
}

std::string consent_question_params(const tools::Tool& tool, const tools::CallTargets& targets,
                                    const json::Value& args) {
  std::string question = consent_question(tool, targets, args);
  // The question is both the form's message and the description of the confirm field; the field's
  // title is the tool's title.
  std::string out = R"({"mode":"form","message":)";
  json::write_string(out, question);
  out += R"(,"requestedSchema":{"type":"object","properties":{"confirm":{"type":"boolean","title":)";
  json::write_string(out, tool.title);
  out += R"(,"description":)";
  json::write_string(out, question);
  out += R"(}},"required":["confirm"]}})";
  return out;
}

bool elicitation_accepted(const json::Value& result) {
  if (!result.is_object()) return false;
  auto action = result.find("action");
  // An action other than "accept", a missing content object or a missing confirm member all mean
  // not accepted.
  if (action == result.end() || *action != "accept") return false;
  auto content = result.find("content");
  if (content == result.end() || !content->is_object()) return false;
  auto confirm = content->find("confirm");
  return confirm != content->end() && *confirm == true;
}

// The result has the form
// "inputRequests":{"qel_consent":{"method":"elicitation/create","params":{...}}},"requestState":"<state>",
// to be placed inside an object's braces.
std::string consent_request_members(const tools::Tool& tool, const tools::CallTargets& targets,
                                    const json::Value& args, const std::string& state) {
  std::string out = R"("inputRequests":{)";
  json::write_string(out, kInputKey);
  out += R"(:{"method":"elicitation/create","params":)";
  out += consent_question_params(tool, targets, args);
  out += R"(}},"requestState":)";
  json::write_string(out, state);
  return out;
}

bool consent_given(const json::Value* input_responses) {
  if (!input_responses || !input_responses->is_object()) return false;
  auto answer = input_responses->find(kInputKey);
  return answer != input_responses->end() && elicitation_accepted(*answer);
}

bool can_elicit_form(const json::Value* client_capabilities) {
  if (!client_capabilities || !client_capabilities->is_object()) return false;
  auto elicitation = client_capabilities->find("elicitation");
  if (elicitation == client_capabilities->end() || !elicitation->is_object()) return false;
  // An empty object means form mode only; otherwise form must be named.
  return elicitation->empty() || elicitation->contains("form");
}

std::optional<tools::ToolOutcome> consent_before(const tools::Tool& tool, const tools::CallTargets& targets,
                                                 const json::Value& args, const CallRails& rails,
                                                 const api::ApiClient& api, CallSeen& seen) {
  // With consent off, or a tool its mode does not cover, the call goes on.
  if (!rails.consent || !needs_consent(rails.consent->mode, tool)) return std::nullopt;
  std::string name(tool.name);
  if (!rails.can_elicit) {
    // With fallback_allow, the call goes on unasked and no verdict is set, so the audit line shows
    // its outcome as usual.
    if (rails.consent->fallback_allow) return std::nullopt;
    seen.verdict = "denied";
    return tools::ToolOutcome{name +
                                  " needs a person's consent on this server, and this client cannot be asked for it "
                                  "(" + std::string(rails.cannot_ask_why) + "); nothing was sent",
                              true};
  }
  if (rails.ask_client) {
    // The call waits here for the person's answer; a cancelled call ends the
    // wait, and its answer is never sent.
    auto answer = rails.ask_client->request("elicitation/create", consent_question_params(tool, targets, args),
                                             api.cancellation());
    // An error answer, a cancelled wait, or anything other than an accepted form counts as a
    // decline.
    if (answer && elicitation_accepted(*answer)) return std::nullopt;
    seen.verdict = "declined";
    return tools::ToolOutcome{name + " was not allowed by the user; nothing was sent", true};
  }
  // The same three values are rebuilt on the retry from that request, so the tool, every argument
  // and the caller must all match the state.
  ConsentSubject subject{tool.name, arguments_digest(args), api.caller_fingerprint()};
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // With no state in the request, this is the first attempt. It is answered with the question and
  // a new state lasting kStateLifetimeSeconds. The outcome has no text, and the answer's members
  // are in seen.input_required.
  if (!rails.request_state) {
    seen.verdict = "consent_asked";
    seen.input_required = consent_request_members(
        tool, targets, args, make_state(rails.consent->key, subject, now + kStateLifetimeSeconds));
    return tools::ToolOutcome{"", false};
  }
  // The state is checked before the answer is looked at, so a forged or stale state is reported as
  // such even when the box was ticked.
  if (auto problem = state_problem(rails.consent->key, *rails.request_state, subject, now)) {
    seen.verdict = "refused_state";
    return tools::ToolOutcome{name + ": the consent state was refused because " + *problem + "; nothing was sent",
                              true};
  }
  // A valid state without acceptance is a decline. The state is not spent here, so it can still be
  // used within its lifetime.
  if (!rails.consent_given) {
    seen.verdict = "declined";
    return tools::ToolOutcome{name + " was not allowed by the user; nothing was sent", true};
  }
  // One consent, one call: a replayed state would run it again.
  if (!rails.consent->spent->spend(*rails.request_state, now)) {
    seen.verdict = "refused_state";
    return tools::ToolOutcome{
        name + ": the consent state was refused because it was used already (one consent allows one call; "
               "call again without it to ask again); nothing was sent",
        true};
  }
  // The call goes on only when every check has passed and the state has just been spent.
  return std::nullopt;
}

}  // namespace qel::rails
