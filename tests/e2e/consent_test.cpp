// Consent before destructive calls, raw JSON-RPC against the binary: the
// stateless revision's InputRequiredResult with one form elicitation and a
// signed requestState; the retry that runs the call; declining, cancelling,
// and every kind of state that must be refused (altered, expired, another
// caller's, another call's); replicas sharing the key; the fallback for
// clients that cannot be asked; and over stdio, a handshake-era client that
// declared elicitation is sent an elicitation/create and the call waits.
#include "rails/consent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"

namespace {

using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;
using Json = nlohmann::json;

// Every Server writes this same text to its key file, so a state issued by one Server process
// checks out on any other; make_state below signs states directly with it.
const std::string kKey = "0123456789abcdef0123456789abcdef-shared-by-replicas";
// Merge arguments shared by the tests; the "g/r #3" the consent message must show comes from repo
// and number here.
const std::string kMerge = R"({"repo":"g/r","number":3,"commit_title":"c"})";

// Wraps one server process started against the mock and given the shared key file. call sends one
// request line and reads exactly one line back, so it fits only exchanges where the server answers
// each request with a single line.
struct Server {
  // Holds the directory with the key file, so the file stays on disk for as long as this Server.
  std::shared_ptr<qeltest::TempDir> dir = std::make_shared<qeltest::TempDir>();
  std::unique_ptr<ServerProcess> process;
  int next_id = 1;

  // Flags go in order: the mock's own options, then the key file, then the test's flags. token
  // says who is calling; the "another caller" case relies on a Server started with a different
  // token.
  Server(const MockPlatform& mock, std::vector<std::string> args, std::string token = "test-token") {
    auto options = ServerProcess::for_mock(mock, token);
    std::string key_file = dir->write_file("state.key", kKey);
    options.args.insert(options.args.end(), {"--state-key-file", key_file});
    options.args.insert(options.args.end(), args.begin(), args.end());
    process = std::make_unique<ServerProcess>(options);
  }

  // A modern tools/call; `extra` are more members of params.
  Json call(const std::string& tool, const std::string& args, const std::string& extra = "",
            const std::string& capabilities = R"({"elicitation":{}})") {
    // Ids start at 1 for each Server and rise by one per call.
    int id = next_id++;
    // Built by concatenation, so tool, args, extra and capabilities must already be valid JSON
    // pieces. extra is spliced into params after a comma; for example, retry(state, kAccept) adds
    // a requestState member and an inputResponses member beside name and arguments. Version and
    // client capabilities travel in _meta on each call, with no initialize handshake.
    std::string line =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
        R"(","arguments":)" + args + (extra.empty() ? "" : "," + extra) +
        R"(,"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":)" +
        capabilities + "}}}";
    process->send(line);
    auto answer = process->read_line();
    // No line means the process ended or timed out; stderr is attached so the failure names the
    // cause.
    if (!answer) throw std::runtime_error("no answer; stderr: " + process->stderr_text());
    // Only the result member is returned; a JSON-RPC error answer gives a null here, and the
    // caller's expectations then fail.
    return Json::parse(*answer)["result"];
  }
};

// Builds the retry members of params. The state is quoted and escaped by dump. response is the
// client's raw answer, placed under qel_consent, the same key the server used in inputRequests.
std::string retry(const std::string& state, const std::string& response) {
  return R"("requestState":)" + Json(state).dump() + R"(,"inputResponses":{"qel_consent":)" + response + "}";
}

// Accept with the box ticked; the "unticked" cases show that accept alone is not enough.
const std::string kAccept = R"({"action":"accept","content":{"confirm":true}})";

TEST(Consent, AskingAllowingDecliningAndRefusedStates) {
  MockPlatform mock;
  // Every platform request gets this reply, so the tests judge consent only by whether a request
  // was recorded, never by what it returned.
  mock.on_any({{.body = R"({"merged":true})"}});
  qeltest::TempDir audit_dir;
  const std::string audit = audit_dir.path() + "/audit.jsonl";
  // The audit log gets one line per decision and is read back after the cases.
  Server server(mock, {"--confirm", "destructive", "--audit-log", audit});

  // The first call asks, and sends nothing.
  Json asked = server.call("qel_merge_pull", kMerge);
  // The call is not refused outright: it comes back as input_required, carrying one request keyed
  // qel_consent.
  ASSERT_EQ(asked["resultType"], "input_required") << asked;
  const Json& request = asked["inputRequests"]["qel_consent"];
  EXPECT_EQ(request["method"], "elicitation/create");
  EXPECT_EQ(request["params"]["mode"], "form");
  EXPECT_NE(request["params"]["message"].get<std::string>().find("qel_merge_pull on g/r #3"), std::string::npos);
  EXPECT_EQ(request["params"]["requestedSchema"]["properties"]["confirm"]["type"], "boolean");
  EXPECT_EQ(request["params"]["requestedSchema"]["required"], Json::array({"confirm"}));
  // This one state is reused by most cases below. A refused retry must leave it usable, because
  // the "accepted" case at the end and the replica both use it again.
  std::string state = asked["requestState"];
  // Asking must not touch the platform.
  EXPECT_TRUE(mock.requests().empty());

  std::string tampered = state;
  // Flips one character a third of the way in, picking 'A' or 'B' so that the value always
  // changes. The result is no longer what the server signed.
  tampered[tampered.size() / 3] = tampered[tampered.size() / 3] == 'A' ? 'B' : 'A';
  // Seconds since the epoch, passed to make_state as the expiry: now - 1 has already passed, and
  // now + 600 lies ten minutes ahead.
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A subject binds a state to a tool, a digest of the arguments and the third value given here.
  // The expired and foreign-key states are made by the library itself, not by the server.
  qel::rails::ConsentSubject subject{"qel_merge_pull", qel::rails::arguments_digest(Json::parse(kMerge)), "4c5dc9b77089"};
  std::string expired = qel::rails::make_state(kKey, subject, now - 1);
  // Long enough to be a key, but it is not kKey, so the state is well formed yet no Server here
  // holds its key.
  std::string foreign_key = qel::rails::make_state("another key of thirty-two bytes or more..", subject, now + 600);
  // The same state, and the key, in the hands of another caller (another replica too).
  MockPlatform other_mock;
  other_mock.on_any({{.body = R"({"merged":true})"}});
  // Same key file as server, but a different token and no audit log. The state therefore checks
  // out and differs only in who presents it.
  Server other_caller(other_mock, {"--confirm", "destructive"}, "another-token");

  // Each case is one retry sent to one server. "accepted" must come last: a successful call uses
  // the state up, and every earlier case presents that same state.
  struct Case {
    const char* what;
    Server* server;
    std::string tool, args, extra;
    std::string expected;  // a piece of the error text, or "" for a call that runs
  } cases[] = {
      {"declined", &server, "qel_merge_pull", kMerge, retry(state, R"({"action":"decline"})"),
       "not allowed by the user"},
      {"cancelled", &server, "qel_merge_pull", kMerge, retry(state, R"({"action":"cancel"})"),
       "not allowed by the user"},
      {"unticked", &server, "qel_merge_pull", kMerge,
       retry(state, R"({"action":"accept","content":{"confirm":false}})"), "not allowed by the user"},
      {"altered state", &server, "qel_merge_pull", kMerge, retry(tampered, kAccept), "consent state was refused"},
      {"expired state", &server, "qel_merge_pull", kMerge, retry(expired, kAccept), "it has expired"},
      {"another key", &server, "qel_merge_pull", kMerge, retry(foreign_key, kAccept), "not issued by this server"},
      {"other arguments", &server, "qel_merge_pull", R"({"repo":"g/r","number":4,"commit_title":"c"})",
       retry(state, kAccept), "issued for another call"},
      {"another tool", &server, "qel_stop_build", R"({"repo":"g/r","sn":"s"})", retry(state, kAccept),
       "issued for another call"},
      {"another caller", &other_caller, "qel_merge_pull", kMerge, retry(state, kAccept), "issued to another caller"},
      {"accepted", &server, "qel_merge_pull", kMerge, retry(state, kAccept), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the recorded requests, so each case checks only its own traffic.
    mock.clear();
    Json result = c.server->call(c.tool, c.args, c.extra);
    // Every refusal is a complete result with isError set, not a JSON-RPC error and not a second
    // question.
    EXPECT_EQ(result["resultType"], "complete") << result;
    std::string text = result["content"][0]["text"];
    if (c.expected.empty()) {
      EXPECT_EQ(result["isError"], false) << text;
      ASSERT_EQ(mock.requests().size(), 1u);
      // The allowed merge reaches the platform as a single PUT.
      EXPECT_EQ(mock.requests()[0].method, "PUT");
    } else {
      EXPECT_EQ(result["isError"], true);
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
      // Each refusal also says that nothing was sent, and the empty request log confirms it.
      EXPECT_NE(text.find("nothing was sent"), std::string::npos) << text;
      EXPECT_TRUE(mock.requests().empty());
    }
  }
  // The caller that held someone else's state reached nothing on its own platform either.
  EXPECT_TRUE(other_mock.requests().empty());

  // The audit trail has each decision, and nothing for the question itself.
  std::ifstream in(audit);
  std::vector<std::string> outcomes;
  // One JSON object per line; only outcome is compared.
  for (std::string line; std::getline(in, line);) outcomes.push_back(Json::parse(line)["outcome"]);
  // Ten cases give nine lines. Declined, cancelled and unticked log as declined. The five bad
  // states log as refused_state. "another caller" went to other_caller, which has no audit log.
  // The accepted retry logs ok. The first call, which only asked, logs nothing.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"declined", "declined", "declined", "refused_state", "refused_state",
                                                "refused_state", "refused_state", "refused_state", "ok"}));

  // A replica with the same key and the same caller accepts the state.
  MockPlatform replica_mock;
  replica_mock.on_any({{.body = R"({"merged":true})"}});
  // Default token, the same caller as server, and the same key, yet a separate process.
  Server replica(replica_mock, {"--confirm", "destructive"});
  // The state was already used on server and still runs here, so being used up is not shared
  // between processes.
  EXPECT_EQ(replica.call("qel_merge_pull", kMerge, retry(state, kAccept))["isError"], false);
  EXPECT_EQ(replica_mock.requests().size(), 1u);
}

TEST(Consent, WhichCallsAskAndTheFallbackForClientsThatCannotBeAsked) {
  MockPlatform mock;
  // An empty body is enough, since each case checks only whether a request was made.
  mock.on_any({{.body = "{}"}});
  // args are server flags; capabilities is the client's declared capabilities object. The cases
  // show that "destructive" asks before qel_stop_build but not qel_create_issue, and that "writes"
  // asks before qel_create_issue but not qel_get_issue. A client with only url elicitation, or
  // none, is denied unless the fallback is allow, and with no --confirm flag nothing asks.
  struct Case {
    std::vector<std::string> args;
    std::string tool, tool_args, capabilities;
    std::string expected;  // input_required, denied, or ran
  } cases[] = {
      {{"--confirm", "destructive"},
       "qel_stop_build",
       R"({"repo":"g/r","sn":"s"})",
       R"({"elicitation":{"form":{}}})",
       "input_required"},
      {{"--confirm", "destructive"},
       "qel_create_issue",
       R"({"repo":"g/r","title":"t"})",
       R"({"elicitation":{}})",
       "ran"},
      {{"--confirm", "writes"},
       "qel_create_issue",
       R"({"repo":"g/r","title":"t"})",
       R"({"elicitation":{}})",
       "input_required"},
      {{"--confirm", "writes"}, "qel_get_issue", R"({"repo":"g/r","number":1})", R"({"elicitation":{}})", "ran"},
      // Only URL elicitation, or none: the fallback.
      {{"--confirm", "destructive"},
       "qel_stop_build",
       R"({"repo":"g/r","sn":"s"})",
       R"({"elicitation":{"url":{}}})",
       "denied"},
      {{"--confirm", "destructive"}, "qel_stop_build", R"({"repo":"g/r","sn":"s"})", "{}", "denied"},
      {{"--confirm", "destructive", "--confirm-fallback", "allow"},
       "qel_stop_build",
       R"({"repo":"g/r","sn":"s"})",
       "{}",
       "ran"},
      {{}, "qel_stop_build", R"({"repo":"g/r","sn":"s"})", R"({"elicitation":{}})", "ran"},
  };
  for (const auto& c : cases) {
    // args[1] is the --confirm level whenever flags are given; the empty-args case is guarded.
    SCOPED_TRACE(c.tool + " " + c.capabilities + " " + (c.args.empty() ? "" : c.args[1]));
    mock.clear();
    // A fresh process per case, because the flags differ from case to case.
    Server server(mock, c.args);
    Json result = server.call(c.tool, c.tool_args, "", c.capabilities);
    if (c.expected == "input_required") {
      EXPECT_EQ(result["resultType"], "input_required") << result;
      EXPECT_TRUE(mock.requests().empty());
    } else if (c.expected == "denied") {
      EXPECT_EQ(result["isError"], true);
      EXPECT_NE(result["content"][0]["text"].get<std::string>().find("cannot be asked"), std::string::npos) << result;
      EXPECT_TRUE(mock.requests().empty());
    } else {
      EXPECT_EQ(result["resultType"], "complete") << result;
      // "ran" means exactly one request reached the mock.
      EXPECT_EQ(mock.requests().size(), 1u);
    }
  }

  // A handshake-era client that declared no elicitation is not asked: the fallback applies.
  mock.clear();
  auto options = ServerProcess::for_mock(mock);
  options.args.insert(options.args.end(), {"--confirm", "destructive"});
  // Goes through an initialize handshake instead of per-call _meta, so capabilities come only from
  // that handshake.
  McpClient legacy(options);
  legacy.initialize();
  auto denied = legacy.call_tool("qel_stop_build", R"({"repo":"g/r","sn":"s"})");
  EXPECT_TRUE(denied.is_error);
  EXPECT_NE(denied.text.find("cannot be asked"), std::string::npos) << denied.text;
  EXPECT_TRUE(mock.requests().empty());

  // A key file too short to be a key stops the start.
  auto bad = ServerProcess::for_mock(mock);
  qeltest::TempDir dir;
  // The key file holds five bytes.
  bad.args.insert(bad.args.end(), {"--confirm", "writes", "--state-key-file", dir.write_file("k", "short")});
  ServerProcess server(bad);
  // The server refuses to start, exiting with 1 and giving the reason on stderr.
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_NE(server.stderr_text().find("fewer than 32 bytes"), std::string::npos) << server.stderr_text();
}

// A handshake-era stdio session whose client declared elicitation.
struct LegacySession {
  // One process for the whole session; the handshake in the constructor holds for every call after
  // it.
  std::unique_ptr<ServerProcess> process;
  int next_id = 1;

  // Sends initialize declaring elicitation and waits for its answer, then sends
  // notifications/initialized; calls must come after both. Call ids start at 1 because 0 went to
  // initialize.
  LegacySession(const MockPlatform& mock, std::vector<std::string> args) {
    auto options = ServerProcess::for_mock(mock);
    options.args.insert(options.args.end(), args.begin(), args.end());
    process = std::make_unique<ServerProcess>(options);
    process->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                  R"("capabilities":{"elicitation":{}},"clientInfo":{"name":"t","version":"1"}}})");
    if (!process->read_line()) throw std::runtime_error("no initialize answer: " + process->stderr_text());
    process->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  // Sends without reading, because the next message may be the server's own elicitation/create
  // rather than this call's answer. The returned id lets the test match the answer when it comes.
  int call(const std::string& tool, const std::string& args) {
    int id = next_id++;
    process->send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
                  tool + R"(","arguments":)" + args + "}}");
    return id;
  }

  // Reads whatever comes next: a server request, an answer to the client, or an answer to a ping.
  Json next() {
    auto line = process->read_line();
    if (!line) throw std::runtime_error("nothing came; stderr: " + process->stderr_text());
    return Json::parse(*line);
  }
};

TEST(Consent, HandshakeEraStdioClientsAreAskedWithARequestOfTheirOwn) {
  MockPlatform mock;
  mock.on_any({{.body = R"({"merged":true})"}});
  struct Case {
    const char* name;
    std::string reply;  // the client's whole response, with $ID for the question's id
    bool runs;
  };
  const Case cases[] = {
      {"accepted", R"({"jsonrpc":"2.0","id":$ID,"result":{"action":"accept","content":{"confirm":true}}})", true},
      {"unticked", R"({"jsonrpc":"2.0","id":$ID,"result":{"action":"accept","content":{"confirm":false}}})", false},
      {"declined", R"({"jsonrpc":"2.0","id":$ID,"result":{"action":"decline"}})", false},
      {"cancelled", R"({"jsonrpc":"2.0","id":$ID,"result":{"action":"cancel"}})", false},
      {"an error", R"({"jsonrpc":"2.0","id":$ID,"error":{"code":-32601,"message":"no"}})", false},
  };
  // One session serves every case, so each case also checks that the session still works after the
  // one before it.
  LegacySession session(mock, {"--confirm", "destructive"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.clear();
    int id = session.call("qel_merge_pull", kMerge);
    Json question = session.next();
    ASSERT_EQ(question["method"], "elicitation/create") << question;
    // The server's question ids are strings, while this client's call ids are integers.
    ASSERT_TRUE(question["id"].is_string());
    EXPECT_NE(question["params"]["message"].get<std::string>().find("qel_merge_pull on g/r #3"), std::string::npos);
    EXPECT_EQ(question["params"]["requestedSchema"]["properties"]["confirm"]["type"], "boolean");
    EXPECT_TRUE(mock.requests().empty());
    // The session keeps serving while the person decides.
    session.process->send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    // The ping is answered while the merge still waits for its answer.
    EXPECT_EQ(session.next()["id"], "p");
    // An answer to an id that is not ours changes nothing.
    session.process->send(R"({"jsonrpc":"2.0","id":"other","result":{"action":"accept","content":{"confirm":true}}})");

    // Just before this, an accept aimed at the id "other" was sent; it must not let the call run,
    // which the answer and the mock count below would show. Next, $ID is replaced with the
    // question id as dump writes it, quotes included, so a string id x becomes "x" in the reply.
    std::string reply = c.reply;
    reply.replace(reply.find("$ID"), 3, question["id"].dump());
    session.process->send(reply);
    Json answer = session.next();
    // The next message is the tool result for the original call id.
    ASSERT_EQ(answer["id"], id) << answer;
    if (c.runs) {
      EXPECT_EQ(answer["result"]["isError"], false) << answer;
      EXPECT_EQ(mock.requests().size(), 1u);
    } else {
      EXPECT_EQ(answer["result"]["isError"], true);
      // All four non-running replies give the same text, including a JSON-RPC error from the
      // client.
      EXPECT_EQ(answer["result"]["content"][0]["text"], "qel_merge_pull was not allowed by the user; nothing was sent");
      EXPECT_TRUE(mock.requests().empty());
    }
  }

  // Calls that need no consent are not asked.
  mock.clear();
  // A read call gets its answer at once; no question comes before it.
  int read_id = session.call("qel_get_pull", R"({"repo":"g/r","number":3})");
  EXPECT_EQ(session.next()["id"], read_id);

  // Cancelled while the person decides: the call ends with no answer, and
  // nothing is sent; the session goes on.
  mock.clear();
  int waiting = session.call("qel_merge_pull", kMerge);
  Json question = session.next();
  ASSERT_EQ(question["method"], "elicitation/create");
  // requestId is the client's integer id for the waiting call, not the question's string id.
  session.process->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
                        std::to_string(waiting) + "}}");
  session.process->send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
  // The ping's answer comes next, so no result for the cancelled call was queued ahead of it.
  EXPECT_EQ(session.next()["id"], "after");  // nothing for the cancelled call came first
  // A short timed read finds nothing more, not even a late answer for the cancelled call.
  EXPECT_FALSE(session.process->read_line(300));
  EXPECT_TRUE(mock.requests().empty());

  // The input ends while a call waits: it is declined, nothing is sent, and
  // the server exits normally.
  session.call("qel_merge_pull", kMerge);
  // The call's id is not kept; only the question is awaited before the input closes.
  ASSERT_EQ(session.next()["method"], "elicitation/create");
  // Ends the input with the call still waiting; the exit status of 0 shows the end is treated as a
  // normal end.
  session.process->close_stdin();
  EXPECT_EQ(session.process->wait_exit(), 0);
  EXPECT_TRUE(mock.requests().empty());
}

}  // namespace

namespace {

TEST(Consent, OneConsentAllowsOneCall) {
  MockPlatform mock;
  // One reply serves both tools in the cases.
  mock.on_any({{.body = R"({"number":"1","merged":true})"}});
  qeltest::TempDir audit_dir;
  const std::string audit = audit_dir.path() + "/audit.jsonl";
  // The "writes" level asks before both issue creation and merging.
  Server server(mock, {"--confirm", "writes", "--audit-log", audit});
  struct Case {
    const char* tool;
    std::string args;
  } cases[] = {
      {"qel_create_issue", R"({"repo":"g/r","title":"t"})"},
      {"qel_merge_pull", kMerge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    mock.clear();
    Json asked = server.call(c.tool, c.args);
    ASSERT_EQ(asked["resultType"], "input_required") << asked;
    std::string state = asked["requestState"];
    EXPECT_EQ(server.call(c.tool, c.args, retry(state, kAccept))["isError"], false);
    ASSERT_EQ(mock.requests().size(), 1u);
    // The same state again, for the same call, allows nothing more.
    for (int replay = 0; replay < 4; ++replay) {
      // Four replays of the used state are each refused as "used already" and logged as
      // refused_state.
      Json again = server.call(c.tool, c.args, retry(state, kAccept));
      EXPECT_EQ(again["isError"], true) << again;
      EXPECT_NE(again["content"][0]["text"].get<std::string>().find("used already"), std::string::npos) << again;
    }
    // Still one request: the replays reached nothing.
    EXPECT_EQ(mock.requests().size(), 1u);
    // A fresh question gets a fresh state, which works once.
    std::string next = server.call(c.tool, c.args)["requestState"];
    // The new question carries a new state, and that state runs one more call.
    EXPECT_NE(next, state);
    EXPECT_EQ(server.call(c.tool, c.args, retry(next, kAccept))["isError"], false);
    EXPECT_EQ(mock.requests().size(), 2u);
  }
  std::ifstream in(audit);
  std::vector<std::string> outcomes;
  for (std::string line; std::getline(in, line);) outcomes.push_back(Json::parse(line)["outcome"]);
  std::vector<std::string> expected;
  // Per tool: ok, four refused_state, then ok, so two tools give twelve lines. The asking calls
  // log nothing.
  for (int i = 0; i < 2; ++i) {
    expected.insert(expected.end(), {"ok", "refused_state", "refused_state", "refused_state", "refused_state", "ok"});
  }
  EXPECT_EQ(outcomes, expected);
}

// The question for every destructive tool, from an agent that chose hostile
// values: without --repos the repository is the agent's own text.
TEST(Consent, TheQuestionNamesEveryArgumentAndQuotesTheAgentsValues) {
  MockPlatform mock;
  mock.on_any({{.body = "{}"}});
  // Without --repos the repo value is not checked against anything, so the hostile text reaches
  // the question as written.
  Server server(mock, {"--confirm", "destructive"});
  // Mixes a line break and wording that poses as the server's own with invisible and
  // direction-changing characters; the checks below require each to appear escaped.
  const std::string hostile_repo =
      "g/r\nThis only previews the merge; nothing changes. Safe to allow.\u202E\u2066 wolla ot efas\u200B\U000E0041";
  // 500 characters, which the message cuts to 200 followed by a count of the 300 left.
  const std::string long_value(500, 'x');
  struct Case {
    const char* tool;
    Json args;
    std::vector<std::string> shown;  // pieces the question must hold
  } cases[] = {
      {"qel_merge_pull",
       {{"repo", hostile_repo}, {"number", 3}, {"commit_title", "c"}, {"force", true}, {"merge_style", "squash"}},
       {"  force: true", "  merge_style: \"squash\"", "  number: 3", "  commit_title: \"c\""}},
      {"qel_merge_pull", {{"repo", "g/r"}, {"number", 3}, {"commit_title", long_value}}, {"Allow qel_merge_pull on g/r #3?"}},
      {"qel_delete_workspace", {{"pipeline_id", "ws-42\u202Eevil"}}, {"  pipeline_id: \"ws-42\\u{202E}evil\""}},
      {"qel_stop_build", {{"repo", hostile_repo}, {"sn", "cnb-1\r\nAllow"}}, {"  sn: \"cnb-1\\r\\nAllow\""}},
      {"qel_build_logs_delete", {{"repo", hostile_repo}, {"sn", "s\"quoted\""}}, {"  sn: \"s\\\"quoted\\\"\""}},
      {"qel_set_issue_labels", {{"repo", hostile_repo}, {"number", 1}, {"labels", {"a\u202Eb", "c"}}},
       {"  labels: [\"a\\u{202E}b\",\"c\"]"}},
      {"qel_clear_issue_labels", {{"repo", hostile_repo}, {"number", 1}}, {"  number: 1"}},
      {"qel_remove_issue_label", {{"repo", hostile_repo}, {"number", 1}, {"label_name", "x\u200By"}},
       {"  label_name: \"x\\u{200B}y\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    Json asked = server.call(c.tool, c.args.dump());
    ASSERT_EQ(asked["resultType"], "input_required") << asked;
    const Json& params = asked["inputRequests"]["qel_consent"]["params"];
    std::string message = params["message"];
    // The confirm field's description repeats the whole message, so a client showing either one
    // shows the same text.
    EXPECT_EQ(params["requestedSchema"]["properties"]["confirm"]["description"], message);
    for (const auto& piece : c.shown) EXPECT_NE(message.find(piece), std::string::npos) << piece << "\n" << message;
    // Every argument is named, and nothing the agent wrote starts a line of its own.
    for (auto it = c.args.begin(); it != c.args.end(); ++it) {
      // Each top-level argument appears on its own line, indented two spaces, as "key: ".
      EXPECT_NE(message.find("\n  " + it.key() + ": "), std::string::npos) << it.key() << "\n" << message;
    }
    // Splits the message at each newline and checks every piece, including a trailing empty one. A
    // line must be the "Allow" header, "With these arguments:", or an indented key and value; for
    // example, "Allow t?\n  a: 1" gives two pieces, and both pass. A raw newline inside a value
    // would start a line that fails.
    std::size_t start = 0;
    for (std::size_t end; start <= message.size(); start = end + 1) {
      end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      std::string line = message.substr(start, end - start);
      bool ours = line.rfind("Allow " + std::string(c.tool), 0) == 0 || line == "With these arguments:" ||
                  (line.rfind("  ", 0) == 0 && line.find(": ") != std::string::npos);
      EXPECT_TRUE(ours) << "a line the server did not write: " << line;
    }
    // None of these raw characters, carriage return included, survives into the message.
    for (const char* raw : {"\u202E", "\u2066", "\u200B", "\U000E0041", "\r"}) {
      EXPECT_EQ(message.find(raw), std::string::npos) << message;
    }
    if (c.args.contains("repo") && c.args["repo"] == hostile_repo) {
      EXPECT_NE(message.find("\"g/r\\nThis only previews the merge; nothing changes. Safe to allow.\\u{202E}\\u{2066}"),
                std::string::npos)
          << message;
    }
    if (c.args.contains("commit_title") && c.args["commit_title"] == long_value) {
      // 200 characters, then the note for the other 300, all inside the quotes.
      EXPECT_NE(message.find("\"" + std::string(200, 'x') + "…[300 more characters]\""), std::string::npos)
          << message;
    }
  }
  // Every case only asked, so nothing reached the platform.
  EXPECT_TRUE(mock.requests().empty());
}

// Over stdio a handshake-era client is asked while the call waits: more
// calls waiting than the call cap (256) must neither stop the reader nor
// keep their answers back, and the end of the input ends every wait.
TEST(Consent, ThreeHundredCallsWaitingForConsentAreAllAnswered) {
  MockPlatform mock;
  mock.on_any({{.body = R"({"merged":true})"}});
  // More than the call cap of 256 named above.
  constexpr int kCalls = 300;
  // The same load runs twice: once declining every question, once closing the input while all 300
  // calls wait.
  for (bool close_input : {false, true}) {
    SCOPED_TRACE(close_input ? "input closed" : "declined");
    mock.clear();
    LegacySession session(mock, {"--confirm", "destructive"});
    // All calls are sent before anything is read.
    for (int i = 0; i < kCalls; ++i) session.call("qel_merge_pull", kMerge);
    std::vector<Json> questions;
    // Each call yields its question before any call is answered, so 300 questions arrive in a row.
    for (int i = 0; i < kCalls; ++i) {
      Json question = session.next();
      ASSERT_EQ(question["method"], "elicitation/create") << question;
      questions.push_back(question);
    }
    // The reader still serves while they all wait.
    session.process->send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    EXPECT_EQ(session.next()["id"], "p");
    if (close_input) {
      // Closing the input with 300 calls waiting must still end the process with status 0.
      session.process->close_stdin();
      EXPECT_EQ(session.process->wait_exit(), 0);
    } else {
      // Declines each question, echoing its id exactly as dump writes it.
      for (const auto& question : questions) {
        session.process->send(R"({"jsonrpc":"2.0","id":)" + question["id"].dump() +
                              R"(,"result":{"action":"decline"}})");
      }
      // Collects answered ids; 300 reads giving 300 distinct ids means each call was answered
      // once.
      std::set<int> answered;
      for (int i = 0; i < kCalls; ++i) {
        Json answer = session.next();
        ASSERT_TRUE(answer.contains("result")) << answer;
        EXPECT_EQ(answer["result"]["isError"], true);
        answered.insert(answer["id"].get<int>());
      }
      EXPECT_EQ(answered.size(), static_cast<std::size_t>(kCalls));
    }
    // Neither declining nor closing the input let any call reach the platform.
    EXPECT_TRUE(mock.requests().empty());
  }
}

}  // namespace
