// The folder watch over inotify, its descriptor watched by the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "station/station_ports.h"

namespace ermolux {

class InotifyFolderWatch : public FolderWatch {
 public:
  explicit InotifyFolderWatch(EventLoop& loop) : loop_(loop) {}
  ~InotifyFolderWatch() override;
  InotifyFolderWatch(const InotifyFolderWatch&) = delete;
  InotifyFolderWatch& operator=(const InotifyFolderWatch&) = delete;

  bool Arm(const std::string& folder, std::function<void()> on_job_event) override;
  void Disarm() override;
  bool Armed() const override { return fd_ >= 0; }

 private:
  void OnReadable();

  EventLoop& loop_;
  int fd_ = -1;
  std::string folder_;
  std::function<void()> on_job_event_;
  std::unique_ptr<ReadableWatch> watch_;
};

// True for the job's working files ("receipt.txt", "journal.txt", "end.txt"),
// whose changes are no job.
bool IsWorkingFileName(const std::string& name);

}  // namespace ermolux
