// The keyset of a cursor: the keys of the result's rows and a status per key.
// Static cursors read it for the statuses of rows changed through the cursor;
// an empty keyset leaves every row's status at success.
#pragma once
#include <cstdint>

#include "util/ut_status.h"

struct KSD {
    int32_t keyCount;   // keys held; 0 = empty
    int16_t* statuses;  // one row status per key (malloc'ed), NULL when empty
};

StatusCode KS_CreateKSD(KSD** out);
void KS_FreeKSD(KSD** ks);
