// SPDX-License-Identifier: MIT
#pragma once
// Follows the places the ALSA device lists are made from (the cards' nodes, the configuration
// files and folders, the sound servers' sockets): a thread of its own sleeps on inotify for the
// folder of each (the nearest one that exists) and calls Changed after something in them
// changed, once for what one wake-up brought (a folder made since is followed from then on). It
// never wakes while nothing changes.
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tonvale::alsa {

class TAlsaWatch {
 public:
  // Changed runs on the watch's thread. Without inotify (or a descriptor to spare) nothing is
  // followed, and Following() says so.
  TAlsaWatch(const std::vector<std::string>& Paths, std::function<void()> Changed);
  // Once it returns, Changed is not running and never runs again.
  ~TAlsaWatch();
  TAlsaWatch(const TAlsaWatch&) = delete;
  TAlsaWatch& operator=(const TAlsaWatch&) = delete;

  bool Following() const { return FThread.joinable(); }

 private:
  void Run();
  bool Drained();
  void AddWatches();

  std::vector<std::string> FPaths;
  int FNotify = -1;
  int FStop = -1;  // an eventfd: the thread ends once it is readable
  std::function<void()> FChanged;
  std::thread FThread;
};

// The folder to follow for Path: Path itself when it is a folder, else the nearest folder at most
// two levels above it that exists; "" for none, and for the folders other programs keep busy
// ("/", /dev, /dev/shm, /tmp, /run), which are never followed.
std::string FolderToWatch(const std::string& Path);

}  // namespace tonvale::alsa
