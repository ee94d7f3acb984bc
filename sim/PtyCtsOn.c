/* Preloaded into quillon (LD_PRELOAD) by the benchmarks and the end-to-end
 * tests so that a run over the simulator's pseudo-terminal can take the
 * overlapped form, which waits for the unit's CTS: a pseudo-terminal has no
 * modem lines and refuses TIOCMGET. On a pseudo-terminal's slave side the
 * refused TIOCMGET answers CTS on (as a wired unit holds it); every other
 * call, and TIOCMGET on any other device, is the system's own. Built for
 * Linux only, never installed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* Unix98 pseudo-terminal slaves: majors 136 to 143. */
static int IsPtySlave(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...);
  if (real == NULL) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const int result = real(fd, request, argument);
  if (result == 0 || request != TIOCMGET || argument == NULL) return result;
  const int error = errno;
  if ((error != ENOTTY && error != EINVAL) || !IsPtySlave(fd)) return result;
  *(int*)argument = TIOCM_CTS | TIOCM_DSR;
  return 0;
}
