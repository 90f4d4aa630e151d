// Marks printf-style functions so the compiler checks their calls. MinGW's C library is the GNU one
// for C++ programs (sizes such as %zu and %lld work), so the GNU rules are checked there too.
#pragma once

#if defined(__MINGW32__)
#define ORQ_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define ORQ_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif
