#include "scrs/ks_keyset.h"

#include <cstdlib>

#include "util/sqlstate.h"

StatusCode KS_CreateKSD(KSD** out)
{
    if (!out) return SC_S1000_GENERAL;
    *out = (KSD*)calloc(1, sizeof(KSD));
    return *out ? (StatusCode)ST_OK : (StatusCode)SC_S1001_NO_MEMORY;
}

void KS_FreeKSD(KSD** ks)
{
    if (!ks || !*ks) return;
    free((*ks)->statuses);
    free(*ks);
    *ks = nullptr;
}
