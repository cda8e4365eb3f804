// The account file reader with simdjson's haswell kernel (AVX2, BMI, LZCNT and carry-less multiplication).
// Kept out of unity batches: simdjson must be included here, after the pragma, and nowhere before
// it in the same unit.
#include "models/account_file_reader_kernels.h"

#if ORVO_ACCOUNT_FILE_TARGET_KERNELS

#pragma GCC push_options
#pragma GCC target("avx2,bmi,pclmul,lzcnt")

// The pragma changes the code GCC generates but not the macros from which simdjson chooses the
// kernel of its On-Demand code; they are set by hand (identical to the predefined ones where the
// whole build already targets this instruction set).
#define __SSE3__ 1
#define __SSSE3__ 1
#define __SSE4_1__ 1
#define __SSE4_2__ 1
#define __POPCNT__ 1
#define __PCLMUL__ 1
#define __AVX__ 1
#define __AVX2__ 1
#define __BMI__ 1
#define __LZCNT__ 1
#define ORVO_ACCOUNT_FILE_KERNEL haswell_kernel
#include "models/account_file_reader_target_kernel.inc"

#if !SIMDJSON_CAN_ALWAYS_RUN_HASWELL && !SIMDJSON_CAN_ALWAYS_RUN_ICELAKE
#error "simdjson built its On-Demand code for another kernel"
#endif

#pragma GCC pop_options

#endif
