// Intel 64 and IA-32 architectural CPUID bits and model-specific registers.
#pragma once

#include <stdint.h>

// CPUID leaf 1 (version information), ECX bit 7: Enhanced Intel SpeedStep Technology.
#define CPUID_VERSION_INFO          0x00000001u
#define CPUID_VERSION_INFO_ECX_EIST 0x00000080u

// IA32_PERF_CTL: the requested performance state; the ratio sits in bits 8-14.
#define MSR_IA32_PERF_CTL         0x00000199u
#define IA32_PERF_CTL_RATIO_SHIFT 8u
#define IA32_PERF_CTL_RATIO_MASK  0x00007F00ull

// IA32_MISC_ENABLE, bit 16: Enhanced Intel SpeedStep Technology enable.
#define MSR_IA32_MISC_ENABLE  0x000001A0u
#define IA32_MISC_ENABLE_EIST 0x00010000ull
