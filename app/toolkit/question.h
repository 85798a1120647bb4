// SPDX-License-Identifier: MIT
#pragma once
// A question with a button for each answer, the first the default.
#include <functional>
#include <string>
#include <vector>

namespace tonvale::toolkit {

// Asks Question with the buttons Answers and returns the index of the one chosen; Escape, and
// closing the box, give Answers[EscapeAnswer].
size_t Ask(const std::string& Question, const std::vector<std::string>& Answers, size_t EscapeAnswer);

// What answers a question, with an index into Answers; empty restores the message box. Tests put
// an answerer here.
using TQuestionPresenter = std::function<size_t(const std::string& Question, const std::vector<std::string>& Answers)>;
void SetQuestionPresenter(TQuestionPresenter Presenter);

}  // namespace tonvale::toolkit
