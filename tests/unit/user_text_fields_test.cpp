// Content safety over every record an answer can carry. The fields that
// hold text people write are declared as such (json::UserText and
// json::MarkdownText in the api/*.hpp records); this test walks those
// declarations rather than a list of its own: for every answer record, and
// every record nested in it, it fills every string with hidden characters
// of every invisible class, renders the answer under `--content-safety
// strip` by both paths (straight from the text, and decoded then written),
// and checks each declared field came out clean, and each undeclared one
// as it was. A field added to any record is walked with it. A second check
// keeps fields whose names say people wrote them from going undeclared.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "api/builds.hpp"
#include "api/common.hpp"
#include "api/issues.hpp"
#include "api/knowledge_base.hpp"
#include "api/organizations.hpp"
#include "api/pulls.hpp"
#include "api/repositories.hpp"
#include "api/workspaces.hpp"
#include "json/enums.hpp"
#include "json/lenient.hpp"
#include "json/parse.hpp"
#include "json/render_policy.hpp"
#include "json/rendered.hpp"
#include "json/untrusted_text.hpp"

namespace {

namespace json = qel::json;
using Json = nlohmann::json;

// One character of each invisible class, between the visible halves.
const char* const kHidden[] = {
    "\u200B",      "\u200C",      "\u200D",      "\u2060",      "\uFEFF",        "\u00AD",       "\u180E",
    "\u202E",      "\u2066",      "\u200F",      "\u061C",      "\U000E0041",    "\U000E007F",   "\uFE00",
    "\uFE0F",      "\U000E0100",  "\U000E01EF",  "\u034F",      "\u115F",        "\u3164",       "\uFFA0",
    "\u2065",      "\uFFF9",      "\uFFFB",      "\U0001BCA0",  "\U0001D173",    "\u17B4",
};

std::string hostile() {
  std::string text = "vis";
  for (const char* c : kHidden) text += c;
  return text + "ible <!-- hidden --> text";
}

template <class M>
struct Sample;

template <class M>
Json sample() {
  return Sample<M>::value();
}

template <class M>
struct Sample {
  static Json value() {
    if constexpr (json::Record<M>) {
      Json out = Json::object();
      std::apply([&](const auto&... f) {
        ((out[std::string(f.name)] = sample<std::remove_cvref_t<decltype(std::declval<M&>().*(f.member))>>()), ...);
      }, json::fields_of<M>());
      return out;
    } else if constexpr (std::is_base_of_v<std::string, M>) {
      return hostile();
    } else if constexpr (std::is_same_v<M, bool>) {
      return true;
    } else if constexpr (std::is_integral_v<M>) {
      return 1;
    } else if constexpr (std::is_floating_point_v<M>) {
      return 1.5;
    } else if constexpr (std::is_same_v<M, json::Value>) {
      return Json::object();
    } else {
      static_assert(sizeof(M) == 0, "a member type this test does not know: add it");
    }
  }
};
template <class M>
struct Sample<std::optional<M>> {
  static Json value() { return sample<M>(); }
};
template <class E>
struct Sample<std::vector<E>> {
  static Json value() { return Json::array({sample<E>()}); }
};
template <class E>
struct Sample<std::map<std::string, E>> {
  static Json value() { return Json{{"key", sample<E>()}}; }
};
template <>
struct Sample<json::LenientInt> {
  static Json value() { return 1; }
};
template <>
struct Sample<json::LenientBool> {
  static Json value() { return true; }
};
template <>
struct Sample<json::LenientStringList> {
  static Json value() { return Json::array({hostile()}); }
};
template <>
struct Sample<json::NullTime> {
  static Json value() { return Json{{"time", "2026-01-01T00:00:00Z"}, {"valid", true}}; }
};
template <class Names>
struct Sample<json::NamedEnum<Names>> {
  static Json value() { return std::string(Names::names[0]); }
};
template <class Codes>
struct Sample<json::CodeEnum<Codes>> {
  static Json value() { return Codes::codes[0]; }
};

bool holds_hidden(const std::string& text, bool markdown) {
  for (const char* c : kHidden) {
    if (text.find(c) != std::string::npos) return true;
  }
  return markdown && text.find("<!--") != std::string::npos;
}

// Walks the declaration of M beside its rendered value, checking each string.
template <class M>
void check(const Json& rendered, const std::string& where) {
  if constexpr (std::is_same_v<M, json::Value>) {
    // Free-form JSON passes as it is.
  } else if constexpr (json::is_std_optional<M>) {
    check<typename M::value_type>(rendered, where);
  } else if constexpr (json::Record<M>) {
    ASSERT_TRUE(rendered.is_object()) << where;
    std::apply([&](const auto&... f) {
      ((check<std::remove_cvref_t<decltype(std::declval<M&>().*(f.member))>>(
           rendered.contains(std::string(f.name)) ? rendered[std::string(f.name)] : Json(),
           where + "." + std::string(f.name))),
       ...);
    }, json::fields_of<M>());
  } else if constexpr (json::is_user_text<M>) {
    constexpr bool markdown = std::is_same_v<M, json::MarkdownText>;
    ASSERT_TRUE(rendered.is_string()) << where << " is missing";
    std::string text = rendered;
    EXPECT_FALSE(holds_hidden(text, markdown)) << where << " was not stripped: " << text;
    EXPECT_EQ(text, markdown ? "visible  text" : "visible <!-- hidden --> text") << where;
  } else if constexpr (std::is_base_of_v<std::string, M>) {
    ASSERT_TRUE(rendered.is_string()) << where << " is missing";
    EXPECT_EQ(rendered.get<std::string>(), hostile()) << where << " is not text people write: it passes as it is";
  } else if constexpr (requires { typename M::mapped_type; }) {
    ASSERT_TRUE(rendered.is_object()) << where;
    for (auto it = rendered.begin(); it != rendered.end(); ++it) {
      check<typename M::mapped_type>(it.value(), where + "[" + it.key() + "]");
    }
  } else if constexpr (requires { typename M::value_type; std::declval<M&>().push_back(std::declval<typename M::value_type>()); }) {
    ASSERT_TRUE(rendered.is_array()) << where;
    for (const auto& element : rendered) check<typename M::value_type>(element, where + "[]");
  }
}

template <class T>
void check_answer(const char* name) {
  SCOPED_TRACE(name);
  const std::string text = sample<T>().dump();
  json::RenderPolicy policy{.strip_text = true};
  // Straight from the text.
  auto fast = json::render_fast<T>(text, policy);
  ASSERT_TRUE(fast) << "the sample does not read as " << name << ": " << text;
  check<T>(Json::parse(fast->json), std::string(name) + " (rendered)");
  // Decoded, then written.
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  json::Rendered<T> slow;
  json::DecodeError error;
  ASSERT_TRUE(json::render_slowly(*parsed, policy, slow, error));
  check<T>(Json::parse(slow.json), std::string(name) + " (decoded)");
}

TEST(UserTextFields, WhatStrippingRemovesAndKeeps) {
  struct Case {
    const char* what;
    std::string text, expected;
  } cases[] = {
      {"every invisible class", hostile(), "visible <!-- hidden --> text"},
      {"an emoji with its presentation selector", "ok \u2764\uFE0F", "ok \u2764\uFE0F"},
      {"a keycap", "1\uFE0F\u20E3", "1\uFE0F\u20E3"},
      {"a ZWJ sequence", "\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
      {"a ZWJ sequence with a skin tone", "\U0001F469\U0001F3FD\u200D\U0001F4BB",
       "\U0001F469\U0001F3FD\u200D\U0001F4BB"},
      {"a flag with its selector then ZWJ", "\U0001F3F3\uFE0F\u200D\U0001F308", "\U0001F3F3\uFE0F\u200D\U0001F308"},
      {"a selector after a letter", "a\uFE0Fb", "ab"},
      {"selectors repeated after an emoji", "\u2764\uFE0F\uFE0F\uFE0F", "\u2764\uFE0F"},
      {"bytes hidden in variation selectors", "\U0001F600\uFE01\U000E0110\U000E01EF", "\U0001F600"},
      {"a ZWJ between letters", "a\u200Db", "ab"},
      {"a ZWJ after an emoji before a letter", "\U0001F469\u200Dx", "\U0001F469x"},
      // Repaired before the check: a stray byte cannot hide what follows it.
      {"a stray byte before U+200B", "a\xC3\u200Bb", "a\uFFFDb"},
      {"a stray byte before tags", "a\xC3\U000E0041\U000E0042b", "a\uFFFDb"},
      {"a cut sequence before a bidi override", "a\xE2\x80\u202Eb", "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(json::may_hold_hidden(c.text, false) || c.text == c.expected);
    EXPECT_EQ(json::strip_untrusted(c.text, false), c.expected);
  }
}

#define ANSWER(T) check_answer<T>(#T)

TEST(UserTextFields, EveryDeclaredFieldOfEveryAnswerIsStripped) {
  using namespace qel::api;
  ANSWER(BuildCommonResult);
  ANSWER(BuildLogsResult);
  ANSWER(BuildResult);
  ANSWER(BuildStageResult);
  ANSWER(BuildStatusResult);
  ANSWER(IssueComment);
  ANSWER(IssueDetail);
  ANSWER(KnowledgeBaseInfoRes);
  ANSWER(Label);
  ANSWER(MergePullResponse);
  ANSWER(OrganizationAccess);
  ANSWER(Pull);
  ANSWER(PullRequestComment);
  ANSWER(Repos4User);
  ANSWER(StartWorkspaceResult);
  ANSWER(WorkspaceDeleteResult);
  ANSWER(WorkspaceListResult);
  ANSWER(std::vector<Issue>);
  ANSWER(std::vector<OrganizationUnion>);
  ANSWER(std::vector<PullRequest>);
  ANSWER(std::vector<QueryKnowledgeBaseRes>);
}

// Field names that mean people wrote the text: such a field of any answer
// record must be declared UserText or MarkdownText. (A `message` is the
// platform's own word on what it did, and a `name` most often an
// identifier: both are declared one by one where people write them.)
const std::set<std::string> kWrittenByPeople = {"title",   "body",   "description", "labels",      "remark",
                                                "comment", "note",   "commitTitle", "commit_title", "chunk",
                                                "summary", "content"};

template <class M>
void find_undeclared(std::set<std::string>& seen, std::vector<std::string>& undeclared, const std::string& where,
                     const std::string& name) {
  if constexpr (std::is_same_v<M, json::Value>) {
    // Free-form JSON: nothing declared inside.
  } else if constexpr (json::is_std_optional<M>) {
    find_undeclared<typename M::value_type>(seen, undeclared, where, name);
  } else if constexpr (json::Record<M>) {
    if (!seen.insert(where).second) return;
    std::apply([&](const auto&... f) {
      (find_undeclared<std::remove_cvref_t<decltype(std::declval<M&>().*(f.member))>>(
           seen, undeclared, where + "." + std::string(f.name), std::string(f.name)),
       ...);
    }, json::fields_of<M>());
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, json::LenientStringList>) {
    if (kWrittenByPeople.count(name)) undeclared.push_back(where);
  } else if constexpr (requires { typename M::mapped_type; }) {
    find_undeclared<typename M::mapped_type>(seen, undeclared, where + "[]", name);
  } else if constexpr (requires { typename M::value_type; std::declval<M&>().begin(); } &&
                       !std::is_base_of_v<std::string, M>) {
    find_undeclared<typename M::value_type>(seen, undeclared, where + "[]", name);
  }
}

template <class T>
void expect_declared(const char* name) {
  std::set<std::string> seen;
  std::vector<std::string> undeclared;
  find_undeclared<T>(seen, undeclared, name, "");
  for (const auto& field : undeclared) ADD_FAILURE() << field << " holds text people write but is a plain string";
}

#define DECLARED(T) expect_declared<T>(#T)

TEST(UserTextFields, FieldsNamedForWrittenTextAreDeclaredSo) {
  using namespace qel::api;
  DECLARED(BuildCommonResult);
  DECLARED(BuildLogsResult);
  DECLARED(BuildResult);
  DECLARED(BuildStageResult);
  DECLARED(BuildStatusResult);
  DECLARED(IssueComment);
  DECLARED(IssueDetail);
  DECLARED(KnowledgeBaseInfoRes);
  DECLARED(Label);
  DECLARED(MergePullResponse);
  DECLARED(OrganizationAccess);
  DECLARED(Pull);
  DECLARED(PullRequestComment);
  DECLARED(Repos4User);
  DECLARED(StartWorkspaceResult);
  DECLARED(WorkspaceDeleteResult);
  DECLARED(WorkspaceListResult);
  DECLARED(std::vector<Issue>);
  DECLARED(std::vector<OrganizationUnion>);
  DECLARED(std::vector<PullRequest>);
  DECLARED(std::vector<QueryKnowledgeBaseRes>);
}

}  // namespace
