#include "calc/calc.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "calc/loader.h"
#include "engine/fit.h"
#include "engine/growrank.h"
#include "engine/mddfile.h"
#include "engine/random.h"
#include "runtime/index.h"
#include "runtime/mem.h"
#include "runtime/report.h"

Mdd *DataMdd = nullptr;
Mdd *SolMdd = nullptr;
char OutName[512] = "";
double Eps = 0;

namespace {

void PrintIterLine(const IterInfo *info, const IterStats *stats) {
  std::printf("ITER[%ld]: Lambda=%lg, LRes=%lg, TrueRes=%lg, MFlop/s=%lg\n", static_cast<long>(info->Iter),
              stats->Lambda, stats->LRes, stats->TrueRes, stats->MFlops);
  std::fflush(stdout);
}

// A bad command-line argument: one line on standard output, status 1.
[[noreturn]] void ArgError(const char *msg, const char *arg) {
  std::printf("error:  '%s'  '%s'\n", msg, arg);
  std::fflush(stdout);
  std::exit(1);
}

// Reads the leading decimal integer of an argument, as "%ld" does; an
// argument that does not begin with one is refused, and so is one that an
// int32 cannot hold, which would otherwise run as another number.
int32_t IntArg(const char *text, const char *name) {
  long v = 0;
  if (std::sscanf(text, "%ld", &v) != 1) ArgError((std::string(name) + " is not an integer").c_str(), text);
  if (v < INT32_MIN || v > INT32_MAX)
    ArgError((std::string(name) + " must be from -2147483648 to 2147483647").c_str(), text);
  return static_cast<int32_t>(v);
}

// A load that the fit cannot use: the data loader's report and status, 255
// for quarnel, 1 for the static build.
[[noreturn]] void LoadRefused(bool sharedLoader, const char *msg, const char *name) {
  if (sharedLoader) ErrIf(1, msg, name);
  ArgError(msg, name);
}

// Merged extents of the record that gives a data set its shape.
const int32_t *ShapeOf(const Mdd *m, int32_t *ndim, int32_t *st) {
  if (m->Array) {
    *ndim = m->Array->NDim;
    *st = m->Array->st;
    return m->Array->N;
  }
  *ndim = m->Model->NDim;
  *st = m->Model->st;
  return m->Model->N;
}

// An initial model must be a parafac model of the data's kind and shape,
// with finite values and components whose norms, the weights they get
// when they are normalised, are finite.
void CheckInitialModel(const Mdd *sol, const Mdd *data, const char *path, bool sharedLoader) {
  if (MddBaseType(sol->Type) != MddParafac || sol->Model == nullptr)
    ArgError("The initial model is not a parafac model", path);
  if (sol->IsComplex != data->IsComplex)
    ArgError("The initial model and the data differ in complex values", path);
  int32_t dn, dst, sn, sst;
  const int32_t *dN = ShapeOf(data, &dn, &dst);
  const int32_t *sN = ShapeOf(sol, &sn, &sst);
  bool same = dn == sn;
  for (int32_t i = 0; same && i < dn; ++i) same = ExtentOf(dN, dn, dst, i) == ExtentOf(sN, sn, sst, i);
  if (!same) ArgError("The initial model does not have the shape of the data", path);
  if (sol->Model->Rank < 1) ArgError("The initial model has no components", path);
  if (!DecFinite(sol->Model, sol->IsComplex != 0))
    LoadRefused(sharedLoader, "The initial model holds a value that is not a finite number", path);
  if (!DecNormsFinite(sol->Model, sol->IsComplex != 0))
    LoadRefused(sharedLoader, "The initial model is too large: a component's norm overflows", path);
}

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

// Whether open may follow a link with status link in folder dir: the rule
// the kernel applies where its protection for links is on. In a sticky
// folder that anyone may write, another user may have planted the link, so
// it is followed only when it belongs to this user or to the folder's owner.
bool MayFollow(int dir, const struct stat &link) {
  struct stat folder;
  if (fstat(dir, &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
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
    if (!MayFollow(dir, sb)) break;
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

// The temporary of a save in progress: its folder and its name there, the
// name empty when there is none. A save that fails ends the run, and the
// temporary is removed on the way out; one ended by a signal removes it in
// the handler. Both are set and cleared with those signals blocked, so that
// the handler never sees half a name.
int PendingDir = -1;
char PendingTemp[NAME_MAX + 1];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemovePendingTemp() {
  if (PendingTemp[0] != '\0') unlinkat(PendingDir, PendingTemp, 0);
  PendingTemp[0] = '\0';
}

void BlockEndingSignals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void RemovePendingTempBlocked() {
  BlockEndingSignals(true);
  RemovePendingTemp();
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
// no one else has opened, and records it as pending. -1 where none can be
// made (a folder this user may not write, a name too long for the suffix).
int MakeTemp(const SaveTarget &t) {
  if (t.name.size() + 7 > NAME_MAX) return -1;
  for (int tries = 0; tries < 100; ++tries) {
    BlockEndingSignals(true);
    std::snprintf(PendingTemp, sizeof PendingTemp, "%s.", t.name.c_str());
    RandomSuffix(PendingTemp + t.name.size() + 1);
    PendingDir = t.dir;
    const int fd = openat(t.dir, PendingTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int err = errno;
    if (fd < 0) PendingTemp[0] = '\0';
    BlockEndingSignals(false);
    if (fd >= 0 || err != EEXIST) return fd;
  }
  return -1;
}

// Gives the new file the owner, group and mode of the one it replaces, or
// the mode a newly created file gets. False where it cannot carry the old
// ones: a user without the privilege cannot give a file away.
bool CarryOwnerAndMode(int fd, const SaveTarget &t) {
  if (!t.exists) {
    const mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
  }
  // The mode comes after the owner: a change of owner clears the set-id bits.
  if (fchown(fd, t.sb.st_uid, t.sb.st_gid) != 0 || fchmod(fd, t.sb.st_mode & 07777) != 0) return false;
  struct stat nb;
  return fstat(fd, &nb) == 0 && nb.st_uid == t.sb.st_uid && nb.st_gid == t.sb.st_gid &&
         (nb.st_mode & 07777) == (t.sb.st_mode & 07777);
}

// Replaces the target by a complete new file in one rename, so that a run
// killed while saving leaves the previous complete result. False, with
// nothing changed, where that cannot be done.
bool ReplaceTarget(const SaveTarget &t) {
  const int fd = MakeTemp(t);
  if (fd < 0) return false;
  FILE *f = CarryOwnerAndMode(fd, t) ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    close(fd);
    RemovePendingTempBlocked();
    return false;
  }
  NWSaveStream(f, SolMdd);  // a failed write ends the run; the temporary goes with it
  if (std::fclose(f) != 0) {
    RemovePendingTempBlocked();
    CannotWrite();
  }
  BlockEndingSignals(true);
  const bool renamed = renameat(t.dir, PendingTemp, t.dir, t.name.c_str()) == 0;
  if (renamed) PendingTemp[0] = '\0';
  RemovePendingTemp();
  BlockEndingSignals(false);
  return renamed;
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

int IterPrint(IterInfo *info, IterStats *stats) {
  PrintIterLine(info, stats);
  return 0;
}

int IterPrintSave(IterInfo *info, IterStats *stats) {
  PrintIterLine(info, stats);
  if (info->Iter % 10 == 0) SaveSolution();
  return 0;
}

void SaveSolution() {
  PrepareSaves();
  SaveTarget t;
  if (!FindSaveTarget(OutName, &t)) CannotOpen();
  // A device or a pipe is written into, as the name says; so is a file that
  // may not be replaced: one not writable for this user, which then fails
  // with the name's report, and one with a second name, which would keep
  // the old result. Where no new file can be made beside the target (a
  // folder that is not writable, a name too long for a suffix) or it cannot
  // take the target's place (the rename is refused, or the new file cannot
  // have the target's owner, group and mode), the target is written in
  // place too.
  const bool inPlace = t.opened || (t.exists && (!S_ISREG(t.sb.st_mode) || t.sb.st_nlink > 1 ||
                                                  faccessat(t.dir, t.name.c_str(), W_OK, 0) != 0));
  if (inPlace || !ReplaceTarget(t)) WriteInPlace(t);
  close(t.dir);
}

int CalcMain(int argc, char **argv, bool sharedLoader) {
  if (argc - 1 < 7) {
    std::printf("%s <data file> <Rank> <Const> <MaxIter> <Eps> <Lambda> <ini file or seed> <memory Mb> \n", argv[0]);
    return 0;
  }

  // Everything on the command line is checked before any work starts.
  long memoryMb = 32;
  if (argc > 8) {
    long v;
    if (std::sscanf(argv[8], "%ld", &v) == 1) {
      if (v < 1 || v > 2047) ArgError("The memory size must be from 1 to 2047 Mb", argv[8]);
      memoryMb = v;
    }
  }
  const int32_t rank = IntArg(argv[2], "Rank");
  const int32_t constant = IntArg(argv[3], "Const");
  const int32_t maxIter = IntArg(argv[4], "MaxIter");
  // A Lambda that does not parse as a number means 0; a negative or
  // non-finite one would wipe the model or turn every figure into nan.
  Eps = 0;
  Lambda = 0;
  std::sscanf(argv[5], "%lg", &Eps);
  std::sscanf(argv[6], "%lg", &Lambda);
  if (!(std::isfinite(Lambda) && Lambda >= 0)) ArgError("Lambda must be a finite number of at least 0", argv[6]);

  // The rank of the model a seed or the rank-increasing start builds; a
  // model read from a file is checked once it is loaded.
  const bool fromFile = !std::isdigit(static_cast<unsigned char>(argv[7][0]));
  if (!fromFile) {
    long seed = 0;
    std::sscanf(argv[7], "%ld", &seed);
    if (seed != 0 && rank < 1) ArgError("Rank must be at least 1", argv[2]);
    const int32_t built = rank < 1 ? 1 : rank;
    if (constant < 0 || constant > built) ArgError("Const must be from 0 to Rank", argv[3]);
  }

  int32_t mask[64];
  if (sharedLoader && argc > 9) {
    char word[128];
    if (std::strlen(argv[9]) > 127) ArgError("The mask is longer than 127 characters", argv[9]);
    if (std::sscanf(argv[9], "%127s", word) != 1) ArgError("The mask is empty", argv[9]);
    const size_t len = std::strlen(word);
    size_t p = 0;
    for (int k = 0; k < 64; ++k) {
      mask[k] = word[p] == '1' ? 1 : 0;
      p = (p + 1 < len) ? p + 1 : 0;
    }
  } else {
    iSet(64, 1, mask, 1);
  }

  std::strcpy(OutName, "res.dat");
  if (argc > 10) {
    if (std::strlen(argv[10]) > 511) ArgError("The output name is longer than 511 characters", argv[10]);
    if (std::sscanf(argv[10], "%511s", OutName) != 1) ArgError("The output name is empty", argv[10]);
  }

  MemInit(nullptr, static_cast<int>(memoryMb << 20), 1);

  if (sharedLoader) {
    DataMdd = NWLoadCX(argv[1]);  // refuses what the fit cannot take itself
  } else {
    DataMdd = NWLoad(argv[1]);
    if (const char *unfit = DataUnfit(DataMdd)) ArgError(unfit, argv[1]);
  }

  // The size replaces the loaded count only for the main fit, after the
  // initial model is built; it is checked here, before any work.
  long size = -1;
  if (argc > 11 && std::sscanf(argv[11], "%ld", &size) == 1) {
    if (DataMdd->Array == nullptr) ArgError("A size is given for data without samples", argv[11]);
    if (size < 1 || size > DataMdd->Array->Size)
      ArgError("The size must be from 1 to the number of values loaded", argv[11]);
    // The dense fit reads every element of the extents.
    if (DataMdd->Array->Index == nullptr && size != DataMdd->Array->Size)
      ArgError("Dense data are fitted whole: the size must be the number of values loaded", argv[11]);
    const int32_t loaded = DataMdd->Array->Size;
    DataMdd->Array->Size = static_cast<int32_t>(size);
    const char *unfit = NormUnfit(DataMdd);
    DataMdd->Array->Size = loaded;
    if (unfit) ArgError(unfit, argv[11]);
  }

  if (!fromFile) {
    long seed = 0;
    std::sscanf(argv[7], "%ld", &seed);
    if (seed != 0) {
      std::srand(static_cast<unsigned>(static_cast<int32_t>(seed)));
      SolMdd = NWGenRandIni(DataMdd, "Solution", rank);
    } else {
      SolMdd = NWGrowRank(DataMdd, maxIter, rank, nullptr, 10, IterPrint);
    }
  } else {
    SolMdd = NWLoad(argv[7]);
    CheckInitialModel(SolMdd, DataMdd, argv[7], sharedLoader);
    if (constant < 0 || constant > SolMdd->Model->Rank)
      ArgError("Const must be from 0 to the rank of the initial model", argv[3]);
  }

  if (size > 0) DataMdd->Array->Size = static_cast<int32_t>(size);

  NWParaFac(DataMdd, SolMdd, maxIter, constant, mask, nullptr, 1, IterPrintSave);
  SaveSolution();
  MemInit(nullptr, 0, -1);
  return 0;
}
