// SPDX-License-Identifier: MIT
#pragma once
// The busy cursor over the program's windows for the life of the object, on every path out of
// the scope (an error included).
namespace tonvale::toolkit {

class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace tonvale::toolkit
