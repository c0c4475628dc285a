// Lets the compiler check printf-style calls where it can (GCC and Clang);
// other compilers, Visual C++ among them, take the declarations without it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VIVED_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define VIVED_PRINTF_FORMAT(formatIndex, firstArgument)
#endif
