// Memory plans: a stage declares its arrays, the whole set is allocated as
// one block in which every array is preceded by a 64-byte guard holding the
// bytes 0 to 63 (one more guard follows the last array), and the guards are
// compared when the plan is freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"

namespace ombrix {

static mem_plan_record *plan_table = nullptr;
static int plan_capacity = 0;
int memalloc_no = 0;

static constexpr int64_t GUARD_BYTES = 64;
// Alignment gap (at most 15 bytes) plus the final guard.
static constexpr int64_t BLOCK_OVERHEAD = 80;
// The largest block a plan may ask for. Anything above is refused like a
// failed allocation instead of being wrapped into a small one.
static constexpr int64_t PLAN_MAX_BYTES = INT64_C(1) << 46;

// Rounds up to a multiple of 16. A size beyond any possible block is held at
// just above the limit, so the allocation refuses it.
static int64_t round_up_16(int64_t n) {
  if (n > PLAN_MAX_BYTES) return PLAN_MAX_BYTES + 16;
  return (n + 15) & ~INT64_C(15);
}

static uint8_t *aligned_start(void *block) {
  uintptr_t a = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<uint8_t *>((a + 15) & ~uintptr_t{15});
}

static void write_guard(uint8_t *p) {
  for (int i = 0; i < GUARD_BYTES; i++) p[i] = static_cast<uint8_t>(i);
}

void mem_begin(mem_plan_record *table, int capacity) {
  plan_table = table;
  plan_capacity = capacity;
  memalloc_no = 0;
}

void mem_declare_raw(int id, void *where, mem_store_fn store, int64_t size, int64_t lead_in) {
  if (internal_error_code != 0) return;
  if (memalloc_no >= 0 && memalloc_no < plan_capacity) {
    if (size < 0 || lead_in < 0) {
      omberr(1125);
      return;
    }
    mem_plan_record &r = plan_table[memalloc_no];
    r.where = where;
    r.store = store;
    r.name = nullptr;
    r.size = round_up_16(size);
    r.lead_in = round_up_16(lead_in);
    r.id = id;
  }
  // Counted also beyond the capacity: the allocation reports it.
  memalloc_no++;
}

int64_t mem_allocate(void **block, const char *plan_name) {
  if (memalloc_no < 0 || memalloc_no > plan_capacity - 1) {
    log_printf("memalloc_no=%d %s", memalloc_no, plan_name);
    omberr(1136);
    return 0;
  }
  if (internal_error_code != 0) return 0;
  mem_plan_record &end = plan_table[memalloc_no];
  end.where = nullptr;
  end.store = nullptr;
  end.name = plan_name;
  end.size = -1;
  end.lead_in = 0;
  end.id = 0;
  // Every term is at most about 2 x PLAN_MAX_BYTES and the sum stops as soon
  // as it passes the limit, so it never overflows.
  int64_t total = BLOCK_OVERHEAD;
  for (int i = 0; i < memalloc_no && total <= PLAN_MAX_BYTES; i++)
    total += plan_table[i].size + plan_table[i].lead_in + GUARD_BYTES;
  log_printf("%s: %3.1f Megabytes(%d arrays)\n", plan_name, static_cast<double>(total) * 0.000001,
             memalloc_no);
  if (total > PLAN_MAX_BYTES || static_cast<uint64_t>(total) > SIZE_MAX) return 0;
  void *b = std::malloc(static_cast<size_t>(total));
  if (b == nullptr) return 0;
  *block = b;
  uint8_t *p = aligned_start(b);
  for (int i = 0; i < memalloc_no; i++) {
    const mem_plan_record &r = plan_table[i];
    write_guard(p);
    p += GUARD_BYTES + r.lead_in;
    r.store(r.where, p);
    p += r.size;
  }
  write_guard(p);
  return total;
}

void mem_check(int call_no, const mem_plan_record *table, void *const *block) {
  if (block == nullptr || *block == nullptr || table == nullptr) return;
  const uint8_t *p = aligned_start(*block);
  bool damaged = false;
  const mem_plan_record *r = table;
  for (;;) {
    for (int i = 0; i < GUARD_BYTES; i++) {
      if (p[i] == i) continue;
      damaged = true;
      log_printf("\nMEMORY ERROR mm=%d[%d]  data is%d(%d)  Call no %d", r->id, i, p[i], i,
                 call_no);
      std::printf("\nMEMORY ERROR mm=%d[%d]  data is%d (%d)  Call no %d", r->id, i, p[i], i,
                  call_no);
    }
    if (r->size < 0) break;  // the end mark: that was the final guard
    p += GUARD_BYTES + r->size + r->lead_in;
    r++;
  }
  if (damaged) {
    const char *name = r->name != nullptr ? r->name : "";
    log_printf("\nError in %s\n", name);
    std::printf("\nError in %s\n", name);
    std::fflush(stdout);
    omberr(1240);
  }
}

void *free_and_null(void *p) {
  if (p != nullptr) std::free(p);
  return nullptr;
}

}  // namespace ombrix
