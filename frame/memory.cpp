// Guarded memory blocks.
#include "frame/memory.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/params.h"
#include "frame/screen.h"

// Packs the arrays of one group into a single malloc block with guard zones of known bytes around
// them. An owner calls init_memalloc with its own table, mem once per array, then memalloc, which
// adds the closing entry, lays out the block and fills in the owner's pointers. memcheck and
// clear_registered_pointers later walk that same table, so it has to stay unchanged while the
// block lives. The open registration sits in file-wide variables without a lock, so one must be
// finished before the next begins.
int memalloc_no = 0;

// The open registration.
static memalloc_entry* memalloc_table = nullptr;
static int memalloc_capacity = 0;

// Next multiple of 16: 1 gives 16, 16 stays 16 and 0 stays 0.
static int64_t round16(int64_t v) { return (v + 15) & ~int64_t(15); }

static unsigned char* align16(const void* p)
{
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<unsigned char*>((a + 15) & ~uintptr_t(15));
}

// Byte i of a zone holds the value i, 0 to 63, which is what memcheck compares against.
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
    // The count still runs past the end of the table, so memalloc can tell that too much was
    // registered.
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
  // INT_MAX - 15 is 2147483632, the largest multiple of 16 an int holds, so a capped value stays
  // aligned.
  e->size = s > INT_MAX - 15 ? INT_MAX - 15 : int(s);
  e->margin = m > INT_MAX - 15 ? INT_MAX - 15 : int(m);
  e->id = id;
  memalloc_no++;
}

int memalloc(void** handle, const char* name)
{
  // The closing entry needs a slot too: a table of 10 entries takes 9 arrays, and a tenth leads to
  // the error here.
  if (memalloc_no < 0 || memalloc_no >= memalloc_capacity || memalloc_table == nullptr) tvkerr(1136);
  if (error_number.load(std::memory_order_relaxed) != 0) return 0;
  memalloc_entry* closing = &memalloc_table[memalloc_no];
  closing->pointer = nullptr;
  closing->name = name;
  closing->size = -1;
  closing->margin = 0;
  closing->id = 0;
  // Starts with room for the closing guard, which the loop does not count. Arrays of 32 and 16
  // bytes, the second with a margin of 16, give 80 + 96 + 96 = 272.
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
  // With those two arrays the guards start at offsets 0, 96 and 192 and the arrays at 64 and 176.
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

void clear_registered_pointers(const memalloc_entry* table)
{
  if (table == nullptr) return;
  void* none = nullptr;
  for (int k = 0; table[k].size != -1; k++)
    if (table[k].pointer != nullptr) memcpy(table[k].pointer, &none, sizeof none);
}

void memcheck(int call_number, const memalloc_entry* table, const void* handle)
{
  if (table == nullptr || handle == nullptr) return;
  if (table[0].size == -1) return;
  // Aligning the raw address again finds the start memalloc used. Margins are stepped over without
  // a check.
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
        printf("\nMEMORY ERROR mm=%d[%d]  data is%d (%d)  Call no %d", id, i, int(p[i]), i, call_number);
        damaged = true;
      }
    }
    if (final_guard) break;
    last_id = table[k].id;
    p += memalloc_guard_bytes + table[k].margin + table[k].size;
    k++;
  }
  // Raised after the walk, so that one call prints the damage in all zones.
  if (damaged) {
    printf("\nError in %s\n", table[k].name ? table[k].name : "");
    fflush(stdout);
    tvkerr(1240);
  }
}

int receive_block_bytes = 0;
int hires_block_bytes = 0;
int fft3_block_bytes = 0;
int afc_block_bytes = 0;
int baseband_block_bytes = 0;

// The wide graph's record begins with its edges and the border line.
struct wide_graph_head {
  int32_t ytop, ybottom, xleft, xright, yborder;
};

void show_memory_usage()
{
  const wide_graph_head* wg = static_cast<const wide_graph_head*>(graph_table[graph_wg].record);
  if (wg == nullptr) return;
  int line = text_grid.line_height;
  if (wg->yborder - 3.5 * line < wg->ytop) return;
  double mb[5] = {receive_block_bytes * 1e-6, hires_block_bytes * 1e-6, fft3_block_bytes * 1e-6,
                  afc_block_bytes * 1e-6, baseband_block_bytes * 1e-6};
  char text[256];
  snprintf(text, sizeof text, "%s %.1f Mbytes. fft1,fft2=%.1f  hires %.1f  fft3=%.1f  afc=%.1f  bas=%.1f)",
           program_version, mb[0] + mb[1] + mb[2] + mb[3] + mb[4], mb[0], mb[1], mb[2], mb[3], mb[4]);
  int advance = text_grid.advance > 0 ? text_grid.advance : 1;
  // Cuts the text to the graph's width: 1000 pixels at 8 per character leave 125 - 6 = 119
  // characters.
  int n = (wg->xright - wg->xleft) / advance - 6;
  if (n > 120) n = 120;
  if (n < 0) n = 0;
  if (n < int(sizeof text)) text[n] = 0;
  set_text_color(15);
  draw_text(wg->xleft + 4 * advance, wg->yborder - 2 * line, text);
  set_text_color(7);
}

void* free_if_allocated(void* p)
{
  if (p != nullptr) free(p);
  return nullptr;
}
