// CPUID stands in for the processor-feature test; the compiler's builtins
// handle EFLAGS and the stack (no hand-written pushf in the red zone).
#include "platform/cpu_features.h"

#include <cpuid.h>
#include <x86intrin.h>

int mmx_present = 0;
int sse_present = 0;
int sse2_present = 0;
int avx2_present = 0;

namespace {

bool avx2_usable()
{
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx >> 27 & 1u) == 0) return false;  // OSXSAVE
  unsigned int lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;  // XMM and YMM state saved
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx >> 5 & 1u) != 0;
}

}  // namespace

int cpu_simd_flags()
{
  // A processor with CPUID lets bit 21 of EFLAGS (ID) be toggled.
  constexpr unsigned long long id_bit = 1ull << 21;
  unsigned long long saved = __readeflags();
  __writeeflags(saved ^ id_bit);
  unsigned long long flipped = __readeflags();
  __writeeflags(saved);
  if (((saved ^ flipped) & id_bit) == 0) return 0;
  unsigned int sig = 0;
  if (__get_cpuid_max(0, &sig) == 0) return 0;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return static_cast<int>((edx >> 23) & 7u);
}

void processor_feature_test()
{
  int flags = cpu_simd_flags();
  mmx_present = flags & 1;
  sse_present = ((flags & 5) == 5) ? 1 : 0;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  sse2_present = flags != 0 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx >> 26 & 1u) ? 1 : 0;
  avx2_present = sse2_present && __get_cpuid_max(0, nullptr) >= 7 && avx2_usable() ? 1 : 0;
}
