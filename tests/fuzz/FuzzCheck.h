// What a fuzz target does when a promise is broken: it stops at once, so
// that libFuzzer keeps the input that broke it.
#pragma once

#include <cstdlib>

inline void Check(bool Ok)
{
    if (!Ok)
        std::abort();
}
