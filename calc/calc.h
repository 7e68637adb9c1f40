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
// links to their target (in a sticky folder that anyone may write, only
// links of this user or of the folder's owner), straight into a device or a
// pipe. A regular file is replaced by a complete new one in one rename, so
// that a run killed, failing or ended by SIGINT, SIGTERM or SIGHUP while
// saving leaves the previous result in place and no temporary; a file with
// a second name, one whose owner, group and mode a new file could not get,
// and one beside which no new file can be made are written in place.
void SaveSolution();

// The whole run of a calculation program. With sharedLoader set (quarnel),
// the data file is read by NWLoadCX and argument 9 is the update mask; the
// static build reads the data with NWLoad and updates every dimension.
int CalcMain(int argc, char **argv, bool sharedLoader);
