/*
 * Program entry point that hands the whole run to CalcMain with sharedLoader set to true.
 */
#include "calc/calc.h"

int main(int argc, char **argv) { return CalcMain(argc, argv, true); }
