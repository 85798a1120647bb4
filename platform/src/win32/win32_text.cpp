// SPDX-License-Identifier: MIT
#include "win32/win32_text.h"

#include <cerrno>
#include <utility>

namespace tonvale::win32 {

std::wstring Wide(const std::string& Utf8Text) {
  if (Utf8Text.empty()) return {};
  const int size = static_cast<int>(Utf8Text.size());
  const int count = MultiByteToWideChar(CP_UTF8, 0, Utf8Text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8Text.data(), size, out.data(), count);
  return out;
}

std::string Utf8(const std::wstring& WideText) {
  if (WideText.empty()) return {};
  const int size = static_cast<int>(WideText.size());
  const int count = WideCharToMultiByte(CP_UTF8, 0, WideText.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, WideText.data(), size, out.data(), count, nullptr, nullptr);
  return out;
}

std::string ErrorText(DWORD Error) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = FormatMessageW(flags, nullptr, Error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() <= L' ' || message.back() == L'.')) message.pop_back();
  return message.empty() ? "System error " + std::to_string(Error) : Utf8(message);
}

int ErrnoOf(DWORD Error) {
  static const std::pair<DWORD, int> Table[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},     {ERROR_PATH_NOT_FOUND, ENOENT},   {ERROR_INVALID_NAME, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},      {ERROR_WRITE_PROTECT, EROFS},     {ERROR_SHARING_VIOLATION, EAGAIN},
      {ERROR_LOCK_VIOLATION, EAGAIN},     {ERROR_FILE_EXISTS, EEXIST},      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_DISK_FULL, ENOSPC},          {ERROR_HANDLE_DISK_FULL, ENOSPC}, {ERROR_FILE_TOO_LARGE, EFBIG},
      {ERROR_INVALID_HANDLE, EBADF},      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_OUTOFMEMORY, ENOMEM},
      {ERROR_INVALID_PARAMETER, EINVAL},  {ERROR_DIRECTORY, EISDIR},        {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_NO_DATA, EPIPE},             {ERROR_NEGATIVE_SEEK, EINVAL},    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
  };
  if (Error == 0) return 0;
  for (const auto& [code, value] : Table)
    if (code == Error) return value;
  return EIO;
}

}  // namespace tonvale::win32
