// The fit entry: picks the driver by the data set's type and complex flag.
#include <cblas.h>

#include <cstdint>

#include "engine/fit.h"
#include "runtime/report.h"

void NWParaFac(Mdd *Data, Mdd *Sol, int MaxIter, int Const, const int *Mask, UpdateFunc update, int ReportEvery,
               IterFunc report) {
  // "mosaic" and any value outside the table, negative ones included.
  if (static_cast<uint32_t>(Data->Type) > 7) Unrecoverable("NWParaFac", "Other types are not implemented yet");
  const bool cx = Data->IsComplex != 0;
  if (!update) update = cx ? zParaFacUpdate : dParaFacUpdate;
  switch (MddBaseType(Data->Type)) {
    case MddDense:
    case MddTucker:  // the core array of a Tucker model, fitted densely
      (cx ? zDenseParaFac : dDenseParaFac)(Data->Array, Sol->Model, MaxIter, Const, Mask, update, ReportEvery,
                                           report);
      break;
    case MddSparse:
      (cx ? zSparseParaFac : dSparseParaFac)(Data->Array, Sol->Model, MaxIter, Const, Mask, update, ReportEvery,
                                             report);
      break;
    default:  // MddParafac
      (cx ? zDecParaFac : dDecParaFac)(Data->Model, Sol->Model, MaxIter, Const, Mask, update, ReportEvery, report);
      break;
  }
}

double NWDataNorm2(Mdd *Data) {
  if (MddBaseType(Data->Type) == MddParafac)
    return Data->IsComplex ? zNWDecNorm2(Data->Model) : dNWDecNorm2(Data->Model);
  const Tensor *t = Data->Array;
  const double nrm =
      Data->IsComplex ? cblas_dznrm2(t->Size, t->Values, 1) : cblas_dnrm2(t->Size, t->Values, 1);
  return nrm * nrm;
}
