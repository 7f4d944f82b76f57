// The processor feature test that allows or forbids the MMX and SIMD kernels.
#include "fft/fft.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ombrix {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// A processor has the CPUID instruction when bit 21 (ID) of its flags
// register can be changed.
bool id_flag_toggles() {
  constexpr unsigned ID_FLAG = 1u << 21;
#if defined(__x86_64__)
  unsigned long long before = __builtin_ia32_readeflags_u64();
  __builtin_ia32_writeeflags_u64(before ^ ID_FLAG);
  unsigned long long after = __builtin_ia32_readeflags_u64();
  __builtin_ia32_writeeflags_u64(before);
#else
  unsigned int before = __builtin_ia32_readeflags_u32();
  __builtin_ia32_writeeflags_u32(before ^ ID_FLAG);
  unsigned int after = __builtin_ia32_readeflags_u32();
  __builtin_ia32_writeeflags_u32(before);
#endif
  return ((before ^ after) & ID_FLAG) != 0;
}
#endif

}  // namespace

bool cpuid_hardware(uint32_t leaf, cpuid_regs &out) {
#if defined(__x86_64__) || defined(__i386__)
  if (!id_flag_toggles()) return false;
  __cpuid(leaf, out.eax, out.ebx, out.ecx, out.edx);
  return true;
#else
  (void)leaf;
  (void)out;
  return false;
#endif
}

cpuid_function cpuid_query = cpuid_hardware;

// CPUID function 1, EDX: bit 23 MMX, bit 24 FXSR, bit 25 SSE, returned as
// bits 0, 1 and 2.
int cpu_features() {
  cpuid_regs r;
  if (!cpuid_query(0, r)) return 0;
  if (r.eax < 1) return 0;
  cpuid_regs f;
  if (!cpuid_query(1, f)) return 0;
  int result = 0;
  if (f.edx & (1u << 23)) result |= 1;
  if (f.edx & (1u << 24)) result |= 2;
  if (f.edx & (1u << 25)) result |= 4;
  return result;
}

}  // namespace ombrix
