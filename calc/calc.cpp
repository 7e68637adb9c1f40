#include "calc/calc.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calc/loader.h"
#include "calc/save.h"
#include "engine/fit.h"
#include "engine/growrank.h"
#include "engine/mddfile.h"
#include "engine/random.h"
#include "runtime/index.h"
#include "runtime/mem.h"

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
    // Taken whole, blanks and all, as the other names are.
    if (std::strlen(argv[10]) > 511) ArgError("The output name is longer than 511 characters", argv[10]);
    if (argv[10][0] == '\0') ArgError("The output name is empty", argv[10]);
    std::strcpy(OutName, argv[10]);
  }

  MemInit(nullptr, static_cast<int>(memoryMb << 20), 1);

  if (sharedLoader) {
    DataMdd = NWLoadCX(argv[1]);  // refuses what the fit cannot take itself
  } else {
    DataMdd = NWLoad(argv[1]);
    EvenDataScale(DataMdd);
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
