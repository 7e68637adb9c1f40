// Process-wide values and progress callbacks of the calculation programs.
#pragma once
#include "engine/parafac.h"
#include "engine/records.h"

extern Mdd *DataMdd;       // the loaded data set
extern Mdd *SolMdd;        // the model being fitted, updated in place
extern char OutName[512];  // result file name
extern double Eps;         // stored from the command line; nothing reads it

// Prints the progress line; on sweeps 0, 10, 20, ... also saves SolMdd to
// OutName in text form. Returns 0.
int IterPrintSave(IterInfo *info, IterStats *stats);
// Prints the progress line. Returns 0.
int IterPrint(IterInfo *info, IterStats *stats);

// The whole run of a calculation program. With sharedLoader set (quarnel),
// the data file is read by NWLoadCX and argument 9 is the update mask; the
// static build reads the data with NWLoad and updates every dimension.
int CalcMain(int argc, char **argv, bool sharedLoader);
