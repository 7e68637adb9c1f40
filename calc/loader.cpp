#include "calc/loader.h"

#include <cstdio>
#include <cstdlib>

#include "engine/mddfile.h"

namespace {

// The loader's header reports, one line each with status 255.
void LoaderReport(MddLoadFailure failure, const char *detail) {
  switch (failure) {
    case MddCannotOpen:
      ErrIf(1, "Cannot open %s for reading", detail);
      break;
    case MddNotMdd:
      ErrIf(1, "The input is not a mdd file", detail);
      break;
    case MddComplexRefused:
      ErrIf(1, "Unsupported word in the mdd header", detail);
      break;
    case MddUnrecognizedWord:
      ErrIf(1, "Unrecognized word in the mdd header", detail);
      break;
    case MddBinaryFromStdin:
      ErrIf(1, "Cannot read binary data from stdin", "NWLoadCX");
      break;
  }
}

}  // namespace

void ErrIf(int32_t cond, const char *msg, const char *name) {
  if (!cond) return;
  std::printf("error:  '%s'  '%s'\n", msg, name ? name : "(null)");
  std::fflush(stdout);
  std::exit(255);
}

Mdd *NWLoadCX(const char *path) {
  Mdd *mdd = MddLoad(path, false, LoaderReport);
  ErrIf(mdd->Array != nullptr && mdd->Array->NDim > 4, "Ndim > 4 ", "NWLoadCX");
  return mdd;
}
