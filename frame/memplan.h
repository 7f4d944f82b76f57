// Memory plans: the arrays of a stage allocated as one block with guard
// bytes before and after every array, checked when the plan is freed.
#pragma once

#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- memory plans
// One declared array of a plan. The plan's owner provides a table with room
// for its arrays plus the end mark (size -1, name = the plan's name).
using mem_store_fn = void (*)(void *where, void *array);
struct mem_plan_record {
  void *where;         // the pointer variable that receives the array's address
  mem_store_fn store;  // stores the address into *where with its own type
  const char *name;    // end mark only: the plan's name
  int64_t size;        // bytes, a multiple of 16; -1 marks the end
  int64_t lead_in;     // bytes in front of the array, a multiple of 16
  int32_t id;          // names the array in error reports
};
extern int memalloc_no;  // arrays declared in the current plan
void mem_begin(mem_plan_record *table, int capacity);
void mem_declare_raw(int id, void *where, mem_store_fn store, int64_t size, int64_t lead_in);
// Declares an array of the current plan: *where is set by mem_allocate.
template <class T>
void mem_declare(int id, T **where, int64_t size, int64_t lead_in) {
  mem_declare_raw(id, where, [](void *w, void *a) { *static_cast<T **>(w) = static_cast<T *>(a); },
                  size, lead_in);
}
// Allocates the current plan as one block; returns its size in bytes, 0 when
// nothing was allocated (out of memory, a total too large, an internal error).
int64_t mem_allocate(void **block, const char *plan_name);
// Compares every guard of the plan; a damaged one is reported and raises
// internal error 1240. Frees nothing.
void mem_check(int call_no, const mem_plan_record *table, void *const *block);
// Frees a block (when not null) and returns null.
void *free_and_null(void *p);

}  // namespace ombrix
