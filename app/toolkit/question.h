// SPDX-License-Identifier: MIT
#pragma once
// A question with Yes and No buttons, Yes the default; Escape answers No.
#include <functional>
#include <string>

namespace tonvale::toolkit {

// True for Yes.
bool AskYesNo(const std::string& Question);

// What answers a question; empty restores the message box. Tests put an answerer here.
using TQuestionPresenter = std::function<bool(const std::string& Question)>;
void SetQuestionPresenter(TQuestionPresenter Presenter);

}  // namespace tonvale::toolkit
