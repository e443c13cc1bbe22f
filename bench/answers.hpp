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

// A build runner's log of plain text lines, `bytes` long (the last line cut
// to fit); the same size always gives the same text.
std::string runner_log_answer(std::size_t bytes);

}  // namespace qelbench
