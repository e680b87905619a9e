// Preloaded into a program under test, pins the real-time clock to the
// second given in TAMO_PINNED_CLOCK_SEC, so that names which carry the time
// or are salted with it come out the same in every run. Other clocks, and
// every clock when the variable is unset, read as usual.

#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
  using ClockGettime = int (*)(clockid_t, struct timespec*);
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  const char* pinned = std::getenv("TAMO_PINNED_CLOCK_SEC");
  if (pinned == nullptr || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) {
    return real(clock, time);
  }
  time->tv_sec = std::strtoll(pinned, nullptr, 10);
  time->tv_nsec = 0;
  return 0;
}
