#pragma once

// On x86 processors with AVX, some library routines (seen with Qt 6.4's hash
// containers on an AVX-512 machine) return with the upper halves of the
// vector registers still marked in use. Until the next `vzeroupper`, every SSE
// instruction of code built for plain x86-64 (SQLite, libpq and this program)
// then runs with a penalty: a 1,000,000-row aggregate in SQLite took 1.1 s
// instead of 0.47 s. Loops that read many rows clear that state before each
// step; the check costs a load and a branch.
//
// Code built with AVX enabled manages the state itself (the compiler places
// `vzeroupper` where it is needed), so there the call does nothing.
namespace VectorState {

#if defined(__x86_64__) && !defined(__AVX__) && (defined(__GNUC__) || defined(__clang__))
inline bool hasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

inline void clearUpper()
{
    // Only the upper halves change: code built without AVX never holds
    // anything there.
    if (hasAvx())
        asm volatile("vzeroupper" ::: "memory");
}
#else
inline void clearUpper() {}
#endif

} // namespace VectorState
