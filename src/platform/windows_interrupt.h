// Shared by the Windows implementation files: the lock that the console's
// interrupt handler, which runs on a thread of its own, takes and never gives
// back, so that what it looks at is not changed under it.
#pragma once

namespace vived::platform::windows {

void lockInterrupts();
void unlockInterrupts();

class InterruptLock {
 public:
  InterruptLock() { lockInterrupts(); }
  ~InterruptLock() { unlockInterrupts(); }
  InterruptLock(const InterruptLock&) = delete;
  InterruptLock& operator=(const InterruptLock&) = delete;
};

}  // namespace vived::platform::windows
