#pragma once

// On x86 processors with AVX, some library routines (seen with Qt 6.4's hash
// containers on an AVX-512 machine) return with the upper halves of the
// vector registers still marked in use. Until the next `vzeroupper`, every SSE
// instruction of code built for plain x86-64 (SQLite, libpq and this program)
// then runs with a penalty: a 1,000,000-row aggregate in SQLite took 1.1 s
// instead of 0.47 s. Loops that read many rows clear that state before each
// step; the check costs a load and a branch.
namespace VectorState {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline bool hasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

inline void clearUpper()
{
    // vzeroupper zeroes bits 128 and up of registers 0-15. The clobbers tell
    // the compiler so, for a build with AVX enabled that might keep a value
    // there; the libraries the loops call (SQLite, libpq) were built without
    // it and pay the penalty either way, so the clearing is needed there too.
    if (hasAvx())
        asm volatile("vzeroupper" ::: "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                     "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
#else
inline void clearUpper() {}
#endif

} // namespace VectorState
