#pragma once

#include <string>

// The lock file that Linux serial programs (minicom, picocom, ModemManager's peers) share for a
// port: /run/lock/LCK..ttyUSB0 holding the owner's pid. Honoured by root as well, where the
// kernel's exclusive mode is not.
class UucpLock {
  public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock of `device` (its real path). False when a living process holds it: then
    // `holder` is its pid. A lock left by a process that is gone is taken over. Where no lock
    // can be written (no lock folder, no right to it) the port is not refused for that.
    bool Take(const std::string& device, long& holder);
    void Release();

  private:
    std::string path_;  // the lock file this program made; empty when none
};
