/*
 * Creates a job object that ends the processes it holds once its handle closes, then puts the
 * child process into it. If any step fails the function returns nullptr, and the holder closes the
 * half-made job on the way out. The returned holder keeps the job handle until it is destroyed.
 */
#include <windows.h>

#include "synthesis/kill_on_close_job.h"

namespace lirra {

namespace {

class WindowsJob : public KillOnCloseJob {
 public:
  explicit WindowsJob(HANDLE job) : job_(job) {}
  ~WindowsJob() override { ::CloseHandle(job_); }
  WindowsJob(const WindowsJob&) = delete;
  WindowsJob& operator=(const WindowsJob&) = delete;

 private:
  HANDLE job_;
};

}  // namespace

std::unique_ptr<KillOnCloseJob> make_kill_on_close_job(int pid) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  auto holder = std::make_unique<WindowsJob>(job);  // closes the job on every early return
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return nullptr;
  }
  // Assigning a process to a job needs these two rights. The process handle is closed right after
  // the attempt, because the job itself keeps hold of the process.
  HANDLE process =
      ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return nullptr;
  const BOOL assigned = ::AssignProcessToJobObject(job, process);
  ::CloseHandle(process);
  if (!assigned) return nullptr;
  return holder;
}

}  // namespace lirra
