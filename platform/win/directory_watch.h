// Change notification for the files of one directory (not its subdirectories), over inotify:
// a file modified, created or moved in, and a queue that overflowed, read in batches of at
// most 4096 bytes of notifications. The watcher's wait can be paused and stopped from other
// threads; while it is paused, changes wait in the kernel.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace win {

struct DirectoryChange {
  enum Action {
    Modified,  // a file's contents were written
    Created,   // a file appeared under the name
    MovedTo,   // a file was renamed to the name
    Overflow,  // the kernel dropped notifications: anything may have changed; no name
  };
  Action action;
  std::string name;  // the file's name within the directory
};

class DirectoryWatch {
 public:
  // Makes the control of the wait (pause, resume, stop); see ControlError.
  DirectoryWatch();
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // 0 when the control could be made, else its errno; a watch without control cannot wait.
  int ControlError() const { return control_error_; }

  // Starts watching the directory: 0, or the errno of the failure (the directory does not
  // exist, is no directory, cannot be read, too many watches).
  int Open(const std::string& directory);

  enum Result {
    Changes,     // *changes holds the entries of one read, in the order they happened
    Stopped,     // Stop was called
    WaitFailed,  // the wait itself failed (*error); the next call waits again
    Failed,      // the watch is broken or gone with its directory (*error); it reads no more
  };
  // Waits for the next batch of changes, a stop, or a failure. While paused it waits for the
  // resume or the stop alone.
  Result Next(std::vector<DirectoryChange>* changes, int* error);

  // Pause and resume take effect at the wait: a watcher busy elsewhere goes on until it
  // waits again. False with *error when the waiting thread could not be told.
  bool Pause(int* error);
  bool Resume(int* error);
  // Ends the wait for good, also a paused one.
  void Stop();
  bool Paused() const { return paused_.load(); }

 private:
  bool Wake(int* error);

  int control_fd_ = -1;  // eventfd: written to wake the wait
  int control_error_ = 0;
  int notify_fd_ = -1;   // inotify
  bool gone_ = false;    // the directory went: the watch reads no more
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopped_{false};
};

// The entries of a buffer of inotify events, in order; *gone is set when the watch ended
// (the directory removed or unmounted). Unknown events are passed over.
std::vector<DirectoryChange> parse_notifications(const char* buffer, size_t length, bool* gone);

}  // namespace win
