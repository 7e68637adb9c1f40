#include "calc/save.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "calc/calc.h"
#include "engine/mddfile.h"
#include "runtime/report.h"

namespace {

// ---- Finding the file a save writes -----------------------------------------

// The file a save writes: an open folder and the name of the file in it,
// which is no symbolic link, with its status when it exists.
struct SaveTarget {
  int dir = -1;
  std::string name;
  bool exists = false;
  struct stat sb;
  bool opened = false;  // a link of /proc that names an open file
};

// Splits path into its folder, opened relative to at, and its last name.
int OpenFolderOf(int at, const std::string &path, std::string *name) {
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether the folder dir is shared: sticky, and anyone may write it. Its
// owner's user id goes to owner.
bool SharedFolder(int dir, uid_t *owner) {
  struct stat folder;
  if (fstat(dir, &folder) != 0) return true;  // assume the worst
  *owner = folder.st_uid;
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// In a shared folder anyone may have planted a name, so only what belongs
// to this user or to the folder's owner is taken for this user's own: the
// rule the kernel applies where its protections for such folders are on,
// applied here whatever the machine's setting.
bool PlantedByAnother(int dir, uid_t entryOwner) {
  uid_t folderOwner = 0;
  return SharedFolder(dir, &folderOwner) && entryOwner != geteuid() && entryOwner != folderOwner;
}

// Finds the file that a save of name writes: name with its symbolic links
// followed, relative ones from the link's folder, each looked up once from
// the folder the one before it named. False where no file can be written
// under that name: a folder that cannot be opened, a name that ends in a
// slash, a link that may not be followed, a chain of links too long.
bool FindSaveTarget(const char *name, SaveTarget *t) {
  std::string path = name;
  int at = AT_FDCWD;
  for (int hops = 0; hops <= 40; ++hops) {
    std::string last;
    const int dir = OpenFolderOf(at, path, &last);
    if (at != AT_FDCWD) close(at);
    if (dir < 0) return false;
    at = dir;
    if (last.empty()) break;
    struct stat sb {};
    const bool found = fstatat(dir, last.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found || !S_ISLNK(sb.st_mode)) {
      t->dir = dir;
      t->name = last;
      t->exists = found;
      t->sb = sb;
      return true;
    }
    // The links of /proc, where /dev/stdout and /dev/fd/N lead, name open
    // files rather than paths: open follows them itself, into the file.
    struct statfs fs;
    if (fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      t->dir = dir;
      t->name = last;
      t->exists = true;
      t->sb = sb;
      t->opened = true;
      return true;
    }
    if (PlantedByAnother(dir, sb.st_uid)) break;
    char link[PATH_MAX];
    const ssize_t n = readlinkat(dir, last.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) break;
    path.assign(link, static_cast<size_t>(n));
  }
  if (at != AT_FDCWD) close(at);
  return false;
}

[[noreturn]] void CannotOpen() { Unrecoverable("NWSave", "Cannot open %s for writing", OutName); }
[[noreturn]] void CannotWrite() { Unrecoverable("NWSave", "Cannot write to the file, disk full?"); }

// ---- The temporary and the signals that end a run ----------------------------

// The temporary of a save in progress: its folder and its name there, the
// name empty when there is none. A save that fails ends the run, and the
// temporary is removed on the way out; one ended by a signal removes it in
// the handler. Both are set and cleared with those signals blocked, so that
// the handler never sees half a name.
int PendingDir = -1;
char PendingTemp[NAME_MAX + 1];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void BlockEndingSignals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void RemovePendingTemp() {
  BlockEndingSignals(true);
  if (PendingTemp[0] != '\0') unlinkat(PendingDir, PendingTemp, 0);
  PendingTemp[0] = '\0';
  BlockEndingSignals(false);
}

// Removes the temporary, then ends the process as the signal would have.
void EndOnSignal(int sig) {
  if (PendingTemp[0] != '\0') unlinkat(PendingDir, PendingTemp, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered once the handler returns
}

// Set up before the first save. A signal the program was started with
// ignored (as under nohup) stays ignored. A write past the file size limit
// then fails with EFBIG, and the save reports it as any failed write.
void PrepareSaves() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  std::atexit(RemovePendingTemp);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = EndOnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(sig, &sa, nullptr);
  }
}

// Six letters or digits for a temporary's name.
void RandomSuffix(char *out) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long counter = 0;
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long v = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20) ^
                      (++counter * 7919);
    for (unsigned char &b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005UL + 1442695040888963407UL;
    }
  }
  for (int i = 0; i < 6; ++i) out[i] = kChars[bytes[i] % 62];
  out[6] = '\0';
}

// Makes the temporary "<name>.XXXXXX" beside the target, a new file that
// no one else has opened, and records it as pending. A new result is
// created as a plain create of the target would be, with mode 0666 less
// what the umask or the folder's default ACL take away; one that replaces
// a file starts as this user's alone and is given the old file's owner,
// mode and attributes once written. -1 with errno where none can be made.
int MakeTemp(const SaveTarget &t) {
  if (t.name.size() + 7 > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const mode_t mode = t.exists ? 0600 : 0666;
  for (int tries = 0; tries < 100; ++tries) {
    BlockEndingSignals(true);
    std::snprintf(PendingTemp, sizeof PendingTemp, "%s.", t.name.c_str());
    RandomSuffix(PendingTemp + t.name.size() + 1);
    PendingDir = t.dir;
    const int fd = openat(t.dir, PendingTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const int err = errno;
    if (fd < 0) PendingTemp[0] = '\0';
    BlockEndingSignals(false);
    errno = err;
    if (fd >= 0 || err != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

// ---- Carrying what the old file had -------------------------------------------

// The names of the extended attributes of a file (the access ACL is one of
// them), read through fd or, where path is given, through that path. False
// where they cannot be read; a file system without them has none.
bool ListAttributes(int fd, const char *path, std::vector<std::string> *names) {
  names->clear();
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = path ? listxattr(path, buf.data(), buf.size()) : flistxattr(fd, buf.data(), buf.size());
    if (n >= 0) {
      for (ssize_t p = 0; p < n; p += static_cast<ssize_t>(std::strlen(buf.data() + p)) + 1)
        names->emplace_back(buf.data() + p);
      return true;
    }
    if (errno == ENOTSUP) return true;
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 4);
  }
}

bool GetAttribute(int fd, const char *path, const std::string &name, std::vector<char> *value) {
  value->resize(256);
  for (;;) {
    const ssize_t n = path ? getxattr(path, name.c_str(), value->data(), value->size())
                           : fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
    value->resize(value->size() * 4);
  }
}

// Gives the new file fd exactly the extended attributes of the file it
// replaces: those it got on its own (an ACL from the folder's default ACL)
// and the old file lacks are removed, the old file's are copied. The old
// file is read through a descriptor; one this user may not read is reached
// through its O_PATH descriptor's name in /proc. False where any cannot be
// carried.
bool CarryAttributes(int fd, const SaveTarget &t) {
  int old = openat(t.dir, t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const bool byPath = old < 0;
  if (byPath) old = openat(t.dir, t.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (old < 0) return false;
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", old);
  const char *path = byPath ? procPath : nullptr;

  struct stat sb;
  std::vector<std::string> oldNames, newNames;
  bool ok = fstat(old, &sb) == 0 && sb.st_dev == t.sb.st_dev && sb.st_ino == t.sb.st_ino &&
            ListAttributes(old, path, &oldNames) && ListAttributes(fd, nullptr, &newNames);
  for (const std::string &name : newNames) {
    if (!ok) break;
    if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end())
      ok = fremovexattr(fd, name.c_str()) == 0;
  }
  std::vector<char> value;
  for (const std::string &name : oldNames) {
    if (!ok) break;
    ok = GetAttribute(old, path, name, &value) && fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0;
  }
  close(old);
  return ok;
}

// Gives the new file the owner, group, mode and extended attributes of the
// one it replaces. False where it cannot carry them: a user without the
// privilege cannot give a file away, nor set every kind of attribute.
bool CarryOwnerModeAndAttributes(int fd, const SaveTarget &t) {
  // The mode comes after the owner: a change of owner clears the set-id
  // bits. The old ACL, set last, agrees with the old mode.
  if (fchown(fd, t.sb.st_uid, t.sb.st_gid) != 0 || fchmod(fd, t.sb.st_mode & 07777) != 0 ||
      !CarryAttributes(fd, t))
    return false;
  struct stat nb;
  return fstat(fd, &nb) == 0 && nb.st_uid == t.sb.st_uid && nb.st_gid == t.sb.st_gid &&
         (nb.st_mode & 07777) == (t.sb.st_mode & 07777);
}

// ---- Replacing the target ------------------------------------------------------

// Whether a failure to make or to rename the temporary leaves writing the
// target in place as the way to save: the folder refuses this user new
// names, or the name leaves no room for the suffix. Writing the target
// shares no other cause (a full disk, no inodes left), so any other ends
// the run before the previous result is touched.
bool InPlaceAfter(int err) { return err == EACCES || err == EPERM || err == ENAMETOOLONG; }

[[noreturn]] void ReplaceFailed(int err) {
  RemovePendingTemp();
  if (err == ENOSPC || err == EDQUOT) CannotWrite();
  CannotOpen();
}

// Flushes fd's data to the disk. File systems that cannot sync count as
// synced.
bool Synced(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP; }

// Replaces the target by a complete new file in one rename: the new file is
// on the disk before it takes the target's name, and the folder after, so
// that neither a run killed while saving nor a power cut leaves less than
// the previous complete result. False, with nothing changed, where the
// target is to be written in place instead.
bool ReplaceTarget(const SaveTarget &t) {
  const int fd = MakeTemp(t);
  if (fd < 0) {
    if (InPlaceAfter(errno)) return false;
    ReplaceFailed(errno);
  }
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    ReplaceFailed(ENOMEM);
  }
  NWSaveStream(f, SolMdd);  // a failed write ends the run; the temporary goes with it
  if (t.exists && !CarryOwnerModeAndAttributes(fd, t)) {
    std::fclose(f);
    RemovePendingTemp();
    return false;
  }
  if (!Synced(fd) || std::fclose(f) != 0) {
    RemovePendingTemp();
    CannotWrite();
  }
  BlockEndingSignals(true);
  const bool renamed = renameat(t.dir, PendingTemp, t.dir, t.name.c_str()) == 0;
  const int err = errno;
  if (renamed) PendingTemp[0] = '\0';
  BlockEndingSignals(false);
  if (!renamed) {
    if (!InPlaceAfter(err)) ReplaceFailed(err);
    RemovePendingTemp();
    return false;
  }
  // A folder this user may not read cannot be opened to be synced; its
  // rename then reaches the disk in the file system's own time.
  const int folder = openat(t.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    const bool synced = Synced(folder);
    close(folder);
    if (!synced) CannotWrite();
  }
  return true;
}

// Writes the target itself, opened from its folder: never through a link
// that took its place after it was found, save one of /proc.
void WriteInPlace(const SaveTarget &t) {
  const int follow = t.opened ? 0 : O_NOFOLLOW;
  const int fd = openat(t.dir, t.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | follow | O_CLOEXEC, 0666);
  if (fd < 0) CannotOpen();
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) CannotOpen();
  NWSaveStream(f, SolMdd);
  if (std::fclose(f) != 0) CannotWrite();
}

}  // namespace

void SaveSolution() {
  PrepareSaves();
  SaveTarget t;
  if (!FindSaveTarget(OutName, &t)) CannotOpen();
  // Another user's file or pipe in a shared folder may be there to catch
  // this user's result: it is neither written nor replaced.
  if (t.exists && !t.opened && (S_ISREG(t.sb.st_mode) || S_ISFIFO(t.sb.st_mode)) &&
      PlantedByAnother(t.dir, t.sb.st_uid))
    CannotOpen();
  // A device or a pipe is written into, as the name says; so is a file that
  // may not be replaced: one not writable for this user, which then fails
  // with the name's report, and one with a second name, which would keep
  // the old result.
  const bool inPlace = t.opened || (t.exists && (!S_ISREG(t.sb.st_mode) || t.sb.st_nlink > 1 ||
                                                  faccessat(t.dir, t.name.c_str(), W_OK, 0) != 0));
  if (inPlace || !ReplaceTarget(t)) WriteInPlace(t);
  close(t.dir);
}
