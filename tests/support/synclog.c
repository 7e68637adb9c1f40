// Preloaded into a program under test: logs every fsync, fdatasync, link
// and rename it makes, in order, to the file that SYNCLOG names, one line
// each: "fsync <path of the descriptor>", "link <old name> <new name>" or
// "rename <old name> <new name>".
//
// Two faults can be asked for: with SYNCLOG_NO_TMPFILE set, files cannot be
// made without a name (O_TMPFILE fails with EOPNOTSUPP, as on a file system
// without it); with SYNCLOG_FAIL_FOLDER_SYNC set, the sync of a folder
// fails with EIO.
//
// The program can also be held at one step, so that a test can change its
// folder or signal it there: with SYNCLOG_HOLD set to "create" (before the
// first open that may create a file), "linked" (after the first link) or
// "rename" (before the first rename), the program creates the file that
// SYNCLOG_HOLD_MARK names when it gets there, and goes on once that file is
// removed (or after a minute).
//
// With SYNCLOG_THREAD set, the program gets a second thread when the
// library is loaded, which blocks no signal and does nothing: as a threaded
// library's worker would, it can take any signal sent to the process.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void *Idle(void *unused) {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, NULL);
  for (;;) pause();
  return unused;
}

__attribute__((constructor)) static void StartIdleThread(void) {
  pthread_t thread;
  if (getenv("SYNCLOG_THREAD") != NULL && pthread_create(&thread, NULL, Idle, NULL) == 0) pthread_detach(thread);
}

static void Log(const char *what, const char *a, const char *b) {
  const char *log = getenv("SYNCLOG");
  if (log == NULL) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  dprintf(fd, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
  close(fd);
}

static void LogDescriptor(const char *what, int fd) {
  char proc[64], path[PATH_MAX];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(proc, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  Log(what, path, NULL);
}

static void HoldAt(const char *step) {
  static int held = 0;
  const char *hold = getenv("SYNCLOG_HOLD"), *mark = getenv("SYNCLOG_HOLD_MARK");
  if (held || hold == NULL || mark == NULL || strcmp(hold, step) != 0) return;
  held = 1;
  const int saved = errno;
  const int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    struct stat sb;
    for (int waited = 0; waited < 60000 && stat(mark, &sb) == 0; ++waited) usleep(1000);
  }
  errno = saved;
}

int fsync(int fd) {
  LogDescriptor("fsync", fd);
  struct stat sb;
  if (getenv("SYNCLOG_FAIL_FOLDER_SYNC") && fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int fdatasync(int fd) {
  LogDescriptor("fdatasync", fd);
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}

int rename(const char *from, const char *to) {
  Log("rename", from, to);
  HoldAt("rename");
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
  Log("rename", from, to);
  HoldAt("rename");
  int (*real)(int, const char *, int, const char *) =
      (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
  return real(fromDir, from, toDir, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
  Log("link", from, to);
  int (*real)(int, const char *, int, const char *, int) =
      (int (*)(int, const char *, int, const char *, int))dlsym(RTLD_NEXT, "linkat");
  const int linked = real(fromDir, from, toDir, to, flags);
  if (linked == 0) HoldAt("linked");
  return linked;
}

// The mode argument that openat takes with these flags, 0 where it takes none.
#define MODE_ARGUMENT(flags, mode)                                               \
  do {                                                                           \
    va_list ap;                                                                  \
    va_start(ap, flags);                                                         \
    if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) (mode) = va_arg(ap, mode_t); \
    va_end(ap);                                                                  \
  } while (0)

static int OpenAt(const char *symbol, int dir, const char *path, int flags, mode_t mode) {
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) HoldAt("create");
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("SYNCLOG_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, symbol);
  return real(dir, path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  return OpenAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  return OpenAt("openat64", dir, path, flags, mode);
}
