// SPDX-License-Identifier: MIT
#pragma once
// The default error display: an exception that leaves an event handler is caught here and its
// message is shown in a message box with an OK button; the handler's remaining steps do not run.
// One box at a time: an error raised while a box is open is not stacked on top of it.
#include <exception>
#include <functional>
#include <string>

namespace tonvale::toolkit {

// The text shown for an exception: what() for std::exception, "Out of memory" for bad_alloc.
std::string ExceptionMessage(const std::exception_ptr& Error);

// Shows Message unless a box is already open (then the message is dropped).
void ShowErrorMessage(const std::string& Message);

// Runs Handler; an exception leaving it goes to the error display. Never throws.
void Guard(const std::function<void()>& Handler) noexcept;

// A slot for Qt connections that runs Handler under Guard.
inline auto Guarded(std::function<void()> Handler) {
  return [Handler = std::move(Handler)] { Guard(Handler); };
}

// What presents a message; empty restores the message box. Tests put a recorder here.
using TErrorPresenter = std::function<void(const std::string& Message)>;
void SetErrorPresenter(TErrorPresenter Presenter);

// True while a message is being presented.
bool ErrorShowing();

}  // namespace tonvale::toolkit
