// Guarded memory blocks.
#include "frame/memory.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"

int memalloc_no = 0;

// The open registration.
static memalloc_entry* memalloc_table = nullptr;
static int memalloc_capacity = 0;

static int64_t round16(int64_t v) { return (v + 15) & ~int64_t(15); }

static unsigned char* align16(const void* p)
{
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<unsigned char*>((a + 15) & ~uintptr_t(15));
}

static void write_guard(unsigned char* p)
{
  for (int i = 0; i < memalloc_guard_bytes; i++) p[i] = static_cast<unsigned char>(i);
}

void init_memalloc(memalloc_entry* table, int capacity)
{
  memalloc_table = table;
  memalloc_capacity = capacity;
  memalloc_no = 0;
}

void mem(int id, void* pointer_variable, int size, int margin)
{
  if (error_number.load(std::memory_order_relaxed) != 0) return;
  if (memalloc_no < 0 || memalloc_no >= memalloc_capacity || memalloc_table == nullptr) {
    memalloc_no++;
    return;
  }
  if (size < 0) {
    tvkerr(1125);
    return;
  }
  if (margin < 0) margin = 0;
  memalloc_entry* e = &memalloc_table[memalloc_no];
  e->pointer = pointer_variable;
  e->name = nullptr;
  // Rounded in 64 bits: a size near INT_MAX must not wrap negative here.
  int64_t s = round16(size);
  int64_t m = round16(margin);
  e->size = s > INT_MAX - 15 ? INT_MAX - 15 : int(s);
  e->margin = m > INT_MAX - 15 ? INT_MAX - 15 : int(m);
  e->id = id;
  memalloc_no++;
}

int memalloc(void** handle, const char* name)
{
  if (memalloc_no < 0 || memalloc_no >= memalloc_capacity || memalloc_table == nullptr)
    tvkerr(1136);
  if (error_number.load(std::memory_order_relaxed) != 0) return 0;
  memalloc_entry* closing = &memalloc_table[memalloc_no];
  closing->pointer = nullptr;
  closing->name = name;
  closing->size = -1;
  closing->margin = 0;
  closing->id = 0;
  int64_t total = 80;
  for (int k = 0; k < memalloc_no; k++)
    total += int64_t(memalloc_table[k].size) + memalloc_table[k].margin + memalloc_guard_bytes;
  // The owner shows the total as an int: a larger block is refused as if
  // memory had run out.
  if (total > INT_MAX) {
    *handle = nullptr;
    return 0;
  }
  void* raw = malloc(size_t(total) + 16);
  *handle = raw;
  if (raw == nullptr) return 0;
  unsigned char* p = align16(raw);
  for (int k = 0; k < memalloc_no; k++) {
    write_guard(p);
    unsigned char* array = p + memalloc_guard_bytes + memalloc_table[k].margin;
    void* a = array;
    // The owner's variable is a pointer of its own type; copying the
    // address bytes sets it without going through a void** alias.
    memcpy(memalloc_table[k].pointer, &a, sizeof a);
    p = array + memalloc_table[k].size;
  }
  write_guard(p);
  return int(total);
}

void memcheck(int call_number, const memalloc_entry* table, const void* handle)
{
  if (table == nullptr || handle == nullptr) return;
  if (table[0].size == -1) return;
  const unsigned char* p = align16(handle);
  bool damaged = false;
  int last_id = 0;
  int k = 0;
  for (;;) {
    bool final_guard = table[k].size == -1;
    // The closing entry has no id of its own: its guard reports the last
    // array's.
    int id = final_guard ? last_id : table[k].id;
    for (int i = 0; i < memalloc_guard_bytes; i++) {
      if (p[i] != i) {
        printf("\nMEMORY ERROR mm=%d[%d]  data is%d (%d)  Call no %d", id, i, int(p[i]), i,
               call_number);
        damaged = true;
      }
    }
    if (final_guard) break;
    last_id = table[k].id;
    p += memalloc_guard_bytes + table[k].margin + table[k].size;
    k++;
  }
  if (damaged) {
    printf("\nError in %s\n", table[k].name ? table[k].name : "");
    fflush(stdout);
    tvkerr(1240);
  }
}

void* free_if_allocated(void* p)
{
  if (p != nullptr) free(p);
  return nullptr;
}
