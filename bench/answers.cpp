#include "answers.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace qelbench {
namespace {

using Json = nlohmann::ordered_json;

const char* const kPeople[][2] = {
    {"zhangwei", "张伟"},   {"liuyang", "刘洋"},  {"chenjing", "陈静"}, {"wangfang", "王芳"},
    {"li-na", "李娜 (QA)"}, {"zhao.lei", "赵磊"}, {"sunmei", "孙梅"},   {"deploy-bot", "部署机器人"},
    {"huangxin", "黄鑫"},   {"zhoujie", "周杰"},
};

const char* const kTitles[] = {
    "登录页面在 Safari 下无法提交表单",
    "构建流水线偶发超时，需要排查 runner 资源",
    "[重构] 将配置读取迁移到新的 \"settings\" 模块",
    "API 文档中分页参数说明有误",
    "移动端深色模式下按钮颜色对比度不足",
    "升级依赖后单元测试失败：TypeError: cannot read property 'id'",
    "支持按标签筛选 Issue 列表",
    "数据导出 CSV 时中文乱码",
};

const char* const kLabels[][3] = {
    {"bug", "#d73a4a", "程序错误或异常行为"}, {"enhancement", "#a2eeef", "新功能或改进建议"},
    {"documentation", "#0075ca", "文档相关"}, {"优先处理", "#e99695", "需要在本迭代内解决"},
    {"ci", "#5319e7", "持续集成与构建"},
};

Json person(int i) {
  const auto& p = kPeople[i % 10];
  return Json{{"username", p[0]},
              {"nickname", p[1]},
              {"avatar", std::string("https://avatars.qel.example/users/") + p[0] + "/avatar.png?s=96&v=3"},
              {"email", std::string(p[0]) + "@example.com"},
              {"freeze", false},
              {"is_npc", i % 10 == 7}};
}

Json label(int issue, int k) {
  const auto& l = kLabels[(issue + k * 3) % 5];
  return Json{{"id", std::to_string(8100 + (issue + k * 3) % 5)},
              {"name", l[0]},
              {"color", l[1]},
              {"description", l[2]},
              {"creator", person(issue + k)},
              {"applied_by", person(issue + k + 4)}};
}

std::string stamp(int day, int hour) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:17+08:00", 1 + day / 28 % 12, 1 + day % 28, hour % 24,
                (day * 7 + hour) % 60);
  return text;
}

Json issue(int i) {
  bool closed = i % 3 == 0;
  Json assignees = Json::array();
  for (int k = 0; k < 1 + (i % 4 != 0); ++k) assignees.push_back(person(i + 2 + k));
  Json labels = Json::array();
  for (int k = 0; k < 2 + (i % 5 == 0); ++k) labels.push_back(label(i, k));
  return Json{{"number", std::to_string(4200 - i)},
              {"title", kTitles[i % 8]},
              {"state", closed ? "closed" : "open"},
              {"state_reason", closed ? Json("completed") : Json(nullptr)},
              {"priority", "P" + std::to_string(i % 4)},
              {"author", person(i)},
              {"assignees", assignees},
              {"labels", labels},
              {"comment_count", i * 7 % 23},
              {"invisible", false},
              {"created_at", stamp(i, 9)},
              {"updated_at", stamp(i + 3, 14)},
              {"last_acted_at", stamp(i + 3, 15)},
              {"started_at", stamp(i + 1, 10)},
              {"ended_at", stamp(i + 9, 18)},
              {"closed_at", closed ? Json(stamp(i + 4, 11)) : Json(nullptr)}};
}

}  // namespace

std::string issue_list_answer(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(issue(i));
  return list.dump();
}

std::string small_repository_answer() {
  return Json{{"id", "30211"},
              {"name", "qelkit"},
              {"path", "tools/qelkit"},
              {"description", "平台命令行与 MCP 工具"},
              {"visibility_level", "Public"},
              {"star_count", 42},
              {"fork_count", 3},
              {"created_at", "2024-03-01T10:00:00+08:00"},
              {"web_url", "https://qel.example/tools/qelkit"}}
      .dump();
}

std::string runner_log_answer(std::size_t bytes) {
  std::string log;
  for (int line = 0; log.size() < bytes; ++line) {
    char text[96];
    int n =
        std::snprintf(text, sizeof text, "[2025-01-02 03:04:%02d] step %4d: compiling src/module_%d.cpp (ok, %d ms)\n",
                      line % 60, line, line % 97, 10 + line % 500);
    log.append(text, static_cast<std::size_t>(n));
  }
  log.resize(bytes);
  return log;
}

}  // namespace qelbench
