// Guarded memory blocks: the arrays of one buffer group in one allocation,
// 16-byte aligned, with a 64-byte guard zone in front of each array and
// after the last one.
#pragma once

#include <cstdint>

// One registered array. The closing entry, written by memalloc after the
// last array, has size -1 and carries the block's name.
struct memalloc_entry {
  void* pointer;     // address of the owner's pointer variable
  const char* name;  // closing entry only
  int size;          // bytes, multiple of 16
  int margin;        // free bytes in front of the array, multiple of 16
  int id;            // printed when the guard in front of it is damaged
};

constexpr int memalloc_guard_bytes = 64;

// Number of arrays registered so far in the open registration.
extern int memalloc_no;

// Starts a registration into the owner's table of capacity entries.
void init_memalloc(memalloc_entry* table, int capacity);
// Registers one array; pointer_variable is the address of the owner's
// pointer (any object pointer type). A negative size is fatal error 1125.
// Does nothing while error_number is set.
void mem(int id, void* pointer_variable, int size, int margin);
// Allocates the block, stores the raw address in *handle and sets every
// registered pointer. Returns the block's total size, or 0 on failure
// (error_number set, too many arrays: 1136, no memory, or a total above
// INT_MAX).
int memalloc(void** handle, const char* name);
// Verifies every guard zone; a damaged one is printed on the console and
// is fatal error 1240.
void memcheck(int call_number, const memalloc_entry* table, const void* handle);
// Sets every pointer registered in a table memalloc completed to null,
// when its block is freed: no array pointer is left dangling.
void clear_registered_pointers(const memalloc_entry* table);
// Frees p unless it is null; returns null for the owner's handle.
void* free_if_allocated(void* p);

// Sizes memalloc returned for the blocks of a run: the receive block
// "fft1,fft2" and the blocks of the windows. Each owner stores its own,
// and the receive allocation clears them at every start so that a block
// not allocated in this run counts 0.
extern int receive_block_bytes;
extern int hires_block_bytes;
extern int fft3_block_bytes;
extern int afc_block_bytes;
extern int baseband_block_bytes;

// The memory line in the wide graph: the size of every block of the run,
// drawn under the graph's top when there is room for it.
void show_memory_usage();
