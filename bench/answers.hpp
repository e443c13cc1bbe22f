#pragma once
// Answer bodies the benchmark serves from the mock platform, shaped like what
// the platform really sends: an issue list page with people, labels (with
// the creator and applier the list endpoint adds), Chinese titles and time
// stamps, and a small repository.
#include <cstddef>
#include <string>

namespace qelbench {

// A JSON array of `count` issues, about 1.9 KB each; the same count always
// gives the same text.
std::string issue_list_answer(int count);

std::string small_repository_answer();

// One answer of each family, list and read, for the token figures: the
// fields the platform fills, at the sizes it sends them.
std::string issue_detail_answer();
std::string pull_list_answer(int count);
std::string pull_detail_answer();
std::string repository_list_answer(int count);
std::string repository_answer();
std::string group_list_answer(int count);
std::string group_answer();
std::string build_list_answer(int count);
std::string build_status_answer();
std::string workspace_list_answer(int count);

// A build runner's log of plain text lines, `bytes` long (the last line cut
// to fit); the same size always gives the same text.
std::string runner_log_answer(std::size_t bytes);

}  // namespace qelbench
