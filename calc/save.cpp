#include "calc/save.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "calc/calc.h"
#include "engine/mddfile.h"
#include "runtime/report.h"

namespace {

// ---- Finding the file a save writes -----------------------------------------

// The file a save writes: an open folder and the name of the file in it,
// which is no symbolic link but for a link of /proc, with its status where
// it exists. A name whose status cannot be looked up is taken for a free
// one.
struct SaveTarget {
  int dir = -1;
  std::string name;
  bool exists = false;
  struct stat sb;
  bool procLink = false;  // a link of /proc that names an open file
};

// Splits path into its folder, opened relative to at, and its last name.
int OpenFolderOf(int at, const std::string &path, std::string *name) {
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether the folder dir is shared: sticky, and anyone may write it. Its
// owner's user id goes to owner; a folder that cannot be looked at counts
// as shared, and owner is left as it was.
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
// slash, a link that may not be followed or cannot be read, a chain of
// links too long.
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
    // A link in /proc, where /dev/stdout and /dev/fd/N lead, is left to the
    // open to follow: those of a process's descriptors name open files
    // rather than paths, and the open follows them into the file.
    struct statfs fs;
    if (fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      t->dir = dir;
      t->name = last;
      t->exists = true;
      t->sb = sb;
      t->procLink = true;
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

// ---- The signals that end a run, and the temporary -----------------------------

// The signals that end a run and are caught: every one whose default
// action ends the process, but SIGKILL, which cannot be caught, the faults
// a crash raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT), SIGXFSZ, which the run ignores (see PrepareSaves), and signals
// 32 and 33, the C library's own (thread cancellation and the set-id calls
// of a threaded program), which it lets no program catch.
const sigset_t &EndingSignals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                    SIGVTALRM, SIGPROF, SIGIO, SIGPWR})
      sigaddset(&s, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&s, sig);
    return s;
  }();
  return set;
}

// The thread that saves: the one that set the handlers up. A signal mask
// is a thread's own, and a process-wide signal goes to any thread that
// does not block it, a library's worker thread (a threaded BLAS, above all)
// among them; only the saving thread holds the ending signals while it
// saves. So the handler ends the run in the saving thread alone: another
// thread that takes an ending signal passes it on to that one, where it
// waits while the signals are held and ends the run at once otherwise.
std::atomic<pid_t> SavingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in the signal handler");

// While it lives, the ending signals wait: they are blocked in the saving
// thread, where the others pass them on, and the mask it found is restored
// at its end, so that a signal the run was started with blocked stays
// blocked.
struct EndingSignalsHeld {
  sigset_t found;
  EndingSignalsHeld() { sigprocmask(SIG_BLOCK, &EndingSignals(), &found); }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &found, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld &) = delete;
  EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;
};

// The named temporary of a save in progress: its folder and its name there,
// the name empty when there is none. A save that fails ends the run, and
// the temporary is removed on the way out; one ended by a signal removes it
// in the handler. The name is set and cleared in the saving thread with the
// ending signals held, and the handler reads it in that thread only, so
// that it never sees half a name; the folder is set with it, and read only
// while there is a name.
int PendingDir = -1;
char PendingTemp[NAME_MAX + 1];

void RemovePendingTemp() {
  EndingSignalsHeld held;
  if (PendingTemp[0] != '\0') unlinkat(PendingDir, PendingTemp, 0);
  PendingTemp[0] = '\0';
}

// In the saving thread, removes the temporary, then ends the process as the
// signal would have. In any other thread, passes the signal on to the saving
// thread and returns.
void EndOnSignal(int sig) {
  if (gettid() != SavingThread) {
    const int saved = errno;
    tgkill(getpid(), SavingThread, sig);
    errno = saved;
    return;
  }
  if (PendingTemp[0] != '\0') unlinkat(PendingDir, PendingTemp, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered once the handler returns
}

// Set up before the first save: every ending signal gets the handler that
// removes the temporary, but one the program was started with ignored (as
// SIGHUP under nohup) stays ignored. SIGXFSZ is ignored, so that a write
// past the file size limit fails with EFBIG and the save reports it as any
// failed write.
void PrepareSaves() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  SavingThread = gettid();
  std::atexit(RemovePendingTemp);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = EndOnSignal;
  sa.sa_mask = EndingSignals();
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old;
    if (sigismember(&EndingSignals(), sig) == 1 && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      sigaction(sig, &sa, nullptr);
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

// Takes "<name>.XXXXXX" beside the target as the pending temporary's name
// and tries make(name), which returns what it made (a descriptor, or 0) or
// -1 with errno, under new suffixes while the name is taken. The name stays
// pending where make succeeds, and what make returned is returned. -1 with
// errno where it never does.
template <typename Make>
int WithTempName(const SaveTarget &t, Make make) {
  for (int tries = 0; tries < 100; ++tries) {
    EndingSignalsHeld held;
    std::snprintf(PendingTemp, sizeof PendingTemp, "%s.", t.name.c_str());
    RandomSuffix(PendingTemp + t.name.size() + 1);
    PendingDir = t.dir;
    const int result = make(PendingTemp);
    if (result >= 0) return result;
    PendingTemp[0] = '\0';
    if (errno != EEXIST) return -1;
  }
  return -1;  // errno is EEXIST
}

// The new file that replaces the target while the replacement is under
// way: its descriptor, the stream that writes it once there is one, and
// whether it has a name yet, the pending temporary. When it goes, it is
// closed and the pending temporary removed; the rename leaves none
// pending. A run that a failed save or a caught signal ends meanwhile
// removes the temporary on its way out; one ended by SIGKILL or a crash
// leaves it.
struct NewFile {
  int fd = -1;
  FILE *stream = nullptr;
  bool named = false;
  NewFile() = default;
  NewFile(const NewFile &) = delete;
  NewFile &operator=(const NewFile &) = delete;
  ~NewFile() {
    Close();
    RemovePendingTemp();
  }
  // False where the close fails, the last of the data perhaps unwritten.
  bool Close() {
    const bool closed = stream != nullptr ? std::fclose(stream) == 0 : fd < 0 || close(fd) == 0;
    stream = nullptr;
    fd = -1;
    return closed;
  }
};

// Makes the new file beside the target. It is made without a name where
// the file system allows it (O_TMPFILE), so that a run ended in any way,
// SIGKILL included, while it is written leaves nothing behind; its name
// comes together with the rename. Elsewhere (NFS, vfat) it is the
// temporary "<name>.XXXXXX" from the start. A new result is created as a
// plain create of the target would be, with mode 0666 less what the umask
// or the folder's default ACL take away; one that replaces a file starts
// as this user's alone and is given the old file's owner, mode and
// attributes before anything is written into it. False with errno where
// none can be made.
bool MakeNewFile(const SaveTarget &t, NewFile *f) {
  const mode_t mode = t.exists ? 0600 : 0666;
  f->fd = openat(t.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (f->fd >= 0) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  f->named = true;
  f->fd = WithTempName(t, [&](const char *name) {
    return openat(t.dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  });
  return f->fd >= 0;
}

// Gives the nameless new file its temporary name beside the target, through
// its name in /proc, or by its descriptor where /proc is not there. False
// with errno where it cannot get one.
bool NameNewFile(NewFile *f, const SaveTarget &t) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f->fd);
  f->named = WithTempName(t, [&](const char *name) {
               const int linked = linkat(AT_FDCWD, proc, t.dir, name, AT_SYMLINK_FOLLOW);
               if (linked == 0 || errno != ENOENT) return linked;
               return linkat(f->fd, "", t.dir, name, AT_EMPTY_PATH);
             }) == 0;
  return f->named;
}

// ---- Carrying what the old file had -------------------------------------------

// The names of the extended attributes of the file fd that this user is
// shown (the access ACL is one of them; trusted.* ones only a holder of
// CAP_SYS_ADMIN is shown). False where they cannot be read; a file system
// without them has none.
bool ListAttributes(int fd, std::vector<std::string> *names) {
  names->clear();
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = flistxattr(fd, buf.data(), buf.size());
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

bool GetAttribute(int fd, const std::string &name, std::vector<char> *value) {
  value->resize(256);
  for (;;) {
    const ssize_t n = fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
    value->resize(value->size() * 4);
  }
}

// Gives the new file fd exactly the extended attributes this user is shown
// of the old file old: those it got on its own (an ACL from the folder's
// default ACL) and the old file lacks are removed, the old file's are
// copied. False where any cannot be carried.
bool CarryAttributes(int fd, int old) {
  std::vector<std::string> oldNames, newNames;
  bool ok = ListAttributes(old, &oldNames) && ListAttributes(fd, &newNames);
  for (const std::string &name : newNames) {
    if (!ok) break;
    if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end())
      ok = fremovexattr(fd, name.c_str()) == 0;
  }
  std::vector<char> value;
  for (const std::string &name : oldNames) {
    if (!ok) break;
    ok = GetAttribute(old, name, &value) && fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0;
  }
  return ok;
}

// The inode flags that chattr sets. The others (extents, inline data, ...)
// are the file system's own account of how a file is stored.
constexpr int kSettableFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_IMMUTABLE_FL | FS_APPEND_FL |
                               FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL |
                               FS_TOPDIR_FL | FS_NOCOW_FL | FS_NOCOMP_FL | FS_PROJINHERIT_FL | FS_DAX_FL;

// Gives the new file fd the settable inode flags of the old file old (no
// dump, no atime, ...). False where they cannot be set; a file system
// without such flags has none to carry.
bool CarryFlags(int fd, int old) {
  int want = 0, have = 0;
  if (ioctl(old, FS_IOC_GETFLAGS, &want) != 0) return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL;
  if (ioctl(fd, FS_IOC_GETFLAGS, &have) != 0) return false;
  if ((have & kSettableFlags) == (want & kSettableFlags)) return true;
  int set = (have & ~kSettableFlags) | (want & kSettableFlags);
  return ioctl(fd, FS_IOC_SETFLAGS, &set) == 0 && ioctl(fd, FS_IOC_GETFLAGS, &have) == 0 &&
         (have & kSettableFlags) == (want & kSettableFlags);
}

// What became of carrying the old file's attributes: carried; not
// carried, because the old file could not be looked at or opened (another
// program's lease on it, above all) or the new file could not take them; or
// not tried, the file at the name no longer the one the save found (another
// writer replaced or removed it meanwhile).
enum class Carry { Carried, CannotCarry, TargetChanged };

// Gives the new, still empty file fd the owner, group, mode, extended
// attributes (those this user is shown) and inode flags of the file it
// replaces. The model is written after them, so that the kernel's rules for a
// write apply to the new file as to a plain write of the old one: a writer
// without the privilege for it clears the set-user-id bit and the set-group-id
// bit of a group executable, and every write removes file capabilities.
Carry CarryWhatTheOldFileHad(int fd, const SaveTarget &t) {
  const auto found = [&t](const struct stat &sb) { return sb.st_dev == t.sb.st_dev && sb.st_ino == t.sb.st_ino; };
  // Looked at before it is opened, so that whatever took the name before
  // this look (a pipe, a device) is not opened at all; what takes it after
  // is opened without waiting and let go.
  struct stat now;
  if (fstatat(t.dir, t.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Carry::TargetChanged : Carry::CannotCarry;
  if (!found(now)) return Carry::TargetChanged;
  // The old file is read through a descriptor, for writing where this user
  // may only write it. The open does not wait: where another program holds
  // a lease that it must break (a write lease, or any lease where the file
  // is opened for writing), it fails, and the file is written in place.
  int old = openat(t.dir, t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old < 0 && errno == EACCES)
    old = openat(t.dir, t.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old < 0) return errno == ENOENT || errno == ELOOP ? Carry::TargetChanged : Carry::CannotCarry;
  struct stat ob, nb;
  if (fstat(old, &ob) != 0 || !found(ob)) {
    close(old);
    return Carry::TargetChanged;
  }
  // The mode comes after the owner: a change of owner clears the set-id
  // bits. The old ACL, set after the mode, agrees with it.
  const bool ok = fchown(fd, ob.st_uid, ob.st_gid) == 0 && fchmod(fd, ob.st_mode & 07777) == 0 &&
                  CarryAttributes(fd, old) && CarryFlags(fd, old) && fstat(fd, &nb) == 0 &&
                  nb.st_uid == ob.st_uid && nb.st_gid == ob.st_gid && (nb.st_mode & 07777) == (ob.st_mode & 07777);
  close(old);
  return ok ? Carry::Carried : Carry::CannotCarry;
}

// Whether this user may give a new file the owner and group of sb: with
// the privilege to give files away, or where they are this user and one of
// this user's groups.
bool MayGiveOwnerAndGroup(const struct stat &sb) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, caps) == 0 && (caps[CAP_CHOWN / 32].effective & (1u << (CAP_CHOWN % 32))))
    return true;
  if (sb.st_uid != geteuid()) return false;
  if (sb.st_gid == getegid()) return true;
  const int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
  return n > 0 && getgroups(n, groups.data()) == n && std::find(groups.begin(), groups.end(), sb.st_gid) != groups.end();
}

// The attributes statx reports of name in dir, or of dir itself where name
// is empty: append-only, immutable, a mount's root. None where it cannot.
uint64_t AttributesOf(int dir, const std::string &name) {
  struct statx sx;
  const int flags = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (statx(dir, name.c_str(), flags, STATX_TYPE, &sx) != 0) return 0;
  return sx.stx_attributes & sx.stx_attributes_mask;
}

// ---- Replacing the target ------------------------------------------------------

// Whether a failure to make, to name or to rename the new file leaves
// writing the target in place as the way to save: the folder refuses this
// user a new name or the rename, the name has no room for the suffix on
// this file system, the target is a mount point (or the step would cross
// one), or a name the step needs is missing, as where a nameless file
// cannot be named.
// Any other failure ends the run before the previous result is touched:
// above all a disk with no room or no inode left for the new file, where
// writing the target in place would first empty it and then could lose
// the previous result with no new one to take its place.
bool InPlaceAfter(int err) {
  return err == EACCES || err == EPERM || err == ENAMETOOLONG || err == EBUSY || err == EXDEV || err == ENOENT;
}

[[noreturn]] void ReplaceFailed(int err) {
  RemovePendingTemp();
  if (err == ENOSPC || err == EDQUOT) CannotWrite();
  CannotOpen();
}

// Flushes fd's data to the disk. File systems that cannot sync count as
// synced.
bool Synced(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP; }

// How a replacement ended: made; to be written in place instead; or not
// begun, the target changed under the save, which is to look it up again.
enum class Replacement { Made, InPlaceInstead, TargetChanged };

// Replaces the target by a complete new file in one rename: the new file is on
// the disk before it takes the target's name, and the folder after, so that
// neither a run killed while saving nor a power cut leaves less than the
// previous complete result. (A signal that comes while the new file is named
// and renamed ends the run before the folder is synced; the new file is on the
// disk by then.) InPlaceInstead, with nothing changed, where the new file
// cannot be what a plain write of the target would leave, or cannot be made or
// take its name for a reason InPlaceAfter names; TargetChanged, with nothing
// changed, where the file at the name is no longer the one found. A save that
// fails before the rename ends the run with the previous result whole; one that
// fails after it (the close, the folder's sync), with the new one in place.
Replacement ReplaceTarget(const SaveTarget &t) {
  NewFile nf;
  if (!MakeNewFile(t, &nf)) {
    if (InPlaceAfter(errno)) return Replacement::InPlaceInstead;
    ReplaceFailed(errno);
  }
  if (t.exists) {
    const Carry carried = CarryWhatTheOldFileHad(nf.fd, t);
    if (carried == Carry::TargetChanged) return Replacement::TargetChanged;
    if (carried == Carry::CannotCarry) return Replacement::InPlaceInstead;
  }
  nf.stream = fdopen(nf.fd, "w");
  if (nf.stream == nullptr) CannotOpen();
  NWSaveStream(nf.stream, SolMdd);  // flushed; a failed write ends the run
  if (!Synced(nf.fd)) CannotWrite();
  // Named and renamed with the ending signals held, as one step: a signal that
  // comes meanwhile ends the run once the step is done, with the new result
  // under the name (or, where the step failed, the temporary removed), and only
  // a signal the run does not catch (SIGKILL above all) leaves a temporary
  // there. The file is closed after, as naming it needs its descriptor.
  int err = 0;
  {
    EndingSignalsHeld held;
    if (!nf.named && !NameNewFile(&nf, t))
      err = errno;
    else if (renameat(t.dir, PendingTemp, t.dir, t.name.c_str()) == 0)
      PendingTemp[0] = '\0';
    else
      err = errno;
  }
  const bool closed = nf.Close();
  if (err != 0) {
    if (!InPlaceAfter(err)) ReplaceFailed(err);
    return Replacement::InPlaceInstead;
  }
  if (!closed) CannotWrite();
  // The new result has its name now. A folder that cannot be opened to be
  // synced (this user may not read it, above all) is not synced; its rename
  // reaches the disk in the file system's own time. A failed sync ends the run
  // with the write report, the new result in place but perhaps not yet on the
  // disk.
  const int folder = openat(t.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    const bool synced = Synced(folder);
    close(folder);
    if (!synced) CannotWrite();
  }
  return Replacement::Made;
}

// Opens the target for writing in place, from its folder: never through a
// link that took its place after it was found, save one of /proc. It is
// opened without being emptied, so that an open that waits (on another
// program's lease, on a pipe for a reader) can be ended by a signal with the
// file as it was. In a shared folder, another user's regular file or pipe is
// refused with the name's report and left as it was, also one that took the
// name after the save looked at it. There the first open does not wait, so
// that a pipe planted without a reader cannot hold the run; a pipe that is
// not another user's and a file under another program's lease are then
// opened again with an open that waits, as a plain open waits. The
// descriptor is returned, blocking, with the status of the file it opened.
int OpenInPlace(const SaveTarget &t, struct stat *opened) {
  const char *name = t.name.c_str();
  uid_t folderOwner = 0;
  const bool shared = !t.procLink && SharedFolder(t.dir, &folderOwner);
  const int flags = O_WRONLY | O_CREAT | (t.procLink ? 0 : O_NOFOLLOW) | O_CLOEXEC;
  int fd = openat(t.dir, name, flags | (shared ? O_NONBLOCK : 0), 0666);
  if (fd < 0 && shared && errno == ENXIO) {
    // A pipe with no reader yet.
    struct stat sb;
    if (fstatat(t.dir, name, &sb, AT_SYMLINK_NOFOLLOW) != 0 || PlantedByAnother(t.dir, sb.st_uid)) CannotOpen();
    fd = openat(t.dir, name, flags, 0666);
  } else if (fd < 0 && shared && errno == EWOULDBLOCK) {
    fd = openat(t.dir, name, flags, 0666);  // a file under a lease
  }
  if (fd < 0 || fstat(fd, opened) != 0) CannotOpen();
  if ((S_ISREG(opened->st_mode) || S_ISFIFO(opened->st_mode)) && shared && PlantedByAnother(t.dir, opened->st_uid))
    CannotOpen();
  if (shared) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes the target itself. A regular file is emptied, written and closed
// with the ending signals held, so that a run ended by one of them ends
// with the model complete; a device or a pipe, whose write may wait on
// another program, is written with them free.
void WriteInPlace(const SaveTarget &t) {
  struct stat opened;
  const int fd = OpenInPlace(t, &opened);
  std::optional<EndingSignalsHeld> held;
  if (S_ISREG(opened.st_mode)) {
    held.emplace();
    if (ftruncate(fd, 0) != 0) CannotOpen();
  }
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) CannotOpen();
  NWSaveStream(f, SolMdd);
  if (std::fclose(f) != 0) CannotWrite();
}

// Whether the target is written in place, decided before any new file is
// made, because a replacement would not leave what a plain write of it
// leaves, or cannot be made:
bool WrittenInPlace(const SaveTarget &t) {
  const uint64_t folderAttributes = AttributesOf(t.dir, "");
  const uint64_t attributes = t.exists && !t.procLink ? AttributesOf(t.dir, t.name) : 0;
  return
      // a device, a pipe, or an open file named through /proc, written
      // into as the name says;
      t.procLink || (t.exists && !S_ISREG(t.sb.st_mode)) ||
      // a file with a second name, which would keep the old result;
      (t.exists && t.sb.st_nlink > 1) ||
      // a file mounted over the name, as a container mounts a single file;
      (attributes & STATX_ATTR_MOUNT_ROOT) ||
      // a file this user may not write, or only append to: the open then
      // fails as a plain write's does, with the name's report;
      (t.exists && faccessat(t.dir, t.name.c_str(), W_OK, 0) != 0) || (attributes & STATX_ATTR_APPEND) ||
      // a file whose owner or group a new file of this user's cannot get;
      (t.exists && !MayGiveOwnerAndGroup(t.sb)) ||
      // a folder whose names cannot be removed or added, which would keep
      // every temporary;
      (folderAttributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) ||
      // a name that leaves no room for the temporary's suffix.
      t.name.size() + 7 > NAME_MAX;
}

}  // namespace

// The whole decision of a save: refuse, write in place, or replace, with
// a fall back to writing in place.
void SaveSolution() {
  PrepareSaves();
  // A target that another writer replaces or removes while the save gets
  // ready to replace it is looked up again and the save decided anew; one
  // that has changed a fourth time is then written in place, as a plain
  // write would write it.
  constexpr int kLooks = 4;
  for (int look = 1;; ++look) {
    SaveTarget t;
    if (!FindSaveTarget(OutName, &t)) CannotOpen();

    // Refused: another user's file or pipe in a shared folder may be there
    // to catch this user's result; it is neither written nor replaced.
    if (t.exists && !t.procLink && (S_ISREG(t.sb.st_mode) || S_ISFIFO(t.sb.st_mode)) &&
        PlantedByAnother(t.dir, t.sb.st_uid))
      CannotOpen();

    // Otherwise written in place where WrittenInPlace says so; else
    // replaced, and written in place after all where the new file cannot be
    // given the old one's owner, group, mode, attributes or flags, or
    // cannot be made or take the target's name for a reason InPlaceAfter
    // names.
    const Replacement r = WrittenInPlace(t) ? Replacement::InPlaceInstead : ReplaceTarget(t);
    if (r == Replacement::TargetChanged && look < kLooks) {
      close(t.dir);
      continue;
    }
    if (r != Replacement::Made) WriteInPlace(t);
    close(t.dir);
    return;
  }
}
