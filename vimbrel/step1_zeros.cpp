// Step 1: zero insertion for Bruker and Varian data and the conversion
// script that it writes into textEdit1.
//
// NOT BUILT YET: the bodies below are empty placeholders so that the form
// links; they are written in the issue of steps 1 (Bruker and Varian).
#include "frmmdd.h"

void frmmdd::InsertZeros()
{
}

void frmmdd::InsertZerosBruker()
{
}

void frmmdd::InsertZerosVarian()
{
}

QString frmmdd::getpar(const char* key, FILE* fp)
{
    (void)key;
    (void)fp;
    return QString();
}
