// Processor features: which of the hand-written FFT kernels may run.
#pragma once

// Bits 23..25 of EDX of CPUID leaf 1 moved down to bits 0..2: bit 0 MMX,
// bit 1 FXSR, bit 2 SSE. 0 when the processor has no CPUID instruction or
// its leaf 0 offers no leaf above 0.
int cpu_simd_flags();

// Set once at start-up by processor_feature_test and only read afterwards
// (tests may set them to see the refusals).
extern int mmx_present;  // 1 when the processor reports MMX
extern int sse_present;  // 1 when it reports both MMX and SSE
// 1 when the processor reports SSE2 (bit 26 of EDX of leaf 1): the stages'
// 128-bit integer loops may run instead of their plain forms.
extern int sse2_present;
// 1 when the processor reports AVX2 (bit 5 of EBX of leaf 7) and the
// system saves the 256-bit registers (XCR0 bits 1 and 2).
extern int avx2_present;
// Marks a routine compiled for AVX2; it runs only while avx2_present is 1.
#define TVK_AVX2 __attribute__((target("avx2")))

// The start-up step that sets mmx_present, sse_present, sse2_present and
// avx2_present.
void processor_feature_test();
