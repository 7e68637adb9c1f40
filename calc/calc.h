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

// Writes SolMdd in text form to the file OutName names: through symbolic
// links to their target, straight into a device or a pipe. A regular file is
// replaced by a complete new one in one rename, so that a run killed or
// failing while saving leaves the previous result in place; where no new
// file can be made beside it, it is written in place.
void SaveSolution();

// The whole run of a calculation program. With sharedLoader set (quarnel),
// the data file is read by NWLoadCX and argument 9 is the update mask; the
// static build reads the data with NWLoad and updates every dimension.
int CalcMain(int argc, char **argv, bool sharedLoader);
