/*
 * Word of each MddType, at the index of its value.
 */
#include "engine/records.h"

const char *const MddTypeWords[MddTypeCount] = {
    "dense", "sparse", "parafac", "tucker", "mdense", "msparse", "mparafac", "mtucker", "mosaic",
};
