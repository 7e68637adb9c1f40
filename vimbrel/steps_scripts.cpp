// Steps 2 to 8: the NMRPipe processing scripts, the mdd conversion, the
// calculation command file, the reconstruction and the indirect dimensions.
//
// NOT BUILT YET: the bodies below are empty placeholders so that the form
// links; they are written in the issue of steps 2 to 8.
#include "frmmdd.h"

void frmmdd::SaveBruk2Pipe()
{
}

void frmmdd::Bruk2Pipe()
{
}

void frmmdd::SavePlane1()
{
}

void frmmdd::ProcPlane1()
{
}

void frmmdd::NMRDraw()
{
}

void frmmdd::SaveProc1D()
{
}

void frmmdd::Proc1D()
{
}

void frmmdd::ConvertMDD()
{
}

void frmmdd::CreateMDDScript()
{
}

void frmmdd::Reconstruct()
{
}

void frmmdd::SaveIndirect()
{
}

void frmmdd::ProcIndirect()
{
}
