// Preloaded into a program under test: logs every fsync, fdatasync and
// rename it makes, in order, to the file that SYNCLOG names, one line each:
// "fsync <path of the descriptor>" or "rename <old name> <new name>".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

int fsync(int fd) {
  LogDescriptor("fsync", fd);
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
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
  Log("rename", from, to);
  int (*real)(int, const char *, int, const char *) =
      (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
  return real(fromDir, from, toDir, to);
}
