// The processor feature test that allows or forbids the MMX and SIMD kernels,
// and the choice of the vector unit (SSE2, AVX2 or AVX-512) the kernels run on.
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

// The register state the operating system saves on a thread switch (XCR0).
uint64_t saved_register_state() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
#endif

}  // namespace

bool cpuid_hardware(uint32_t leaf, cpuid_regs &out) {
#if defined(__x86_64__) || defined(__i386__)
  if (!id_flag_toggles()) return false;
  __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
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

// SSE2: function 1 EDX bit 26. AVX2 with FMA: function 1 ECX bits 12 (FMA),
// 27 (OSXSAVE) and 28 (AVX), function 7 EBX bit 5, and the operating system
// saving the SSE and AVX registers (XCR0 bits 1 and 2). AVX-512: function 7
// EBX bits 16 (F), 17 (DQ), 30 (BW) and 31 (VL), and XCR0 bits 5 to 7 (the
// mask registers and the upper halves of the 32 vector registers).
int cpu_vector_features() {
  int result = 1 << VECTOR_PORTABLE;
#if defined(__x86_64__) || defined(__i386__)
  cpuid_regs top;
  if (!cpuid_query(0, top) || top.eax < 1) return result;
  cpuid_regs f1;
  if (!cpuid_query(1, f1)) return result;
  if (f1.edx & (1u << 26)) result |= 1 << VECTOR_SSE2;
  constexpr uint32_t AVX_FMA = (1u << 12) | (1u << 27) | (1u << 28);
  if (top.eax < 7 || (f1.ecx & AVX_FMA) != AVX_FMA) return result;
  cpuid_regs f7;
  if (!cpuid_query(7, f7)) return result;
  const uint64_t xcr0 = saved_register_state();
  if ((xcr0 & 0x6) == 0x6 && (f7.ebx & (1u << 5))) result |= 1 << VECTOR_AVX2;
  constexpr uint32_t AVX512 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
  if ((xcr0 & 0xE6) == 0xE6 && (f7.ebx & AVX512) == AVX512) result |= 1 << VECTOR_AVX512;
#endif
  return result;
}

int widest_vector_unit(int features) {
  int unit = VECTOR_PORTABLE;
  while (unit < VECTOR_AVX512 && (features & (1 << (unit + 1))) != 0) unit++;
  return unit;
}

void select_vector_unit(int hidden) {
  fft_vector_unit = widest_vector_unit(cpu_vector_features() & ~hidden);
}

// Chosen once as the program starts, before any kernel runs.
int fft_vector_unit = widest_vector_unit(cpu_vector_features());

}  // namespace ombrix
