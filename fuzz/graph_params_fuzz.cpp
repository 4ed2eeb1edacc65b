// Any graph parameter file (par_cw_wg and the others) read into each
// window's record: taken only whole, and a taken record written back and
// read again is the same record.
#include <cstring>
#include <vector>

#include "conductor/thread_table.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "fuzz/fuzz_util.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  static bool registered = false;
  if (!registered) {
    registered = true;
    init_wide_graph();  // the records that register when first placed
  }
  if (size < 1) return 0;
  int g = data[0] % graph_count;
  const graph_table_entry& e = graph_table[g];
  if (e.record == nullptr) return 0;
  mode_index = 1;
  recording_par_name[0] = 0;
  char name[256];
  FUZZ_CHECK(graph_parameter_file_name(g, name, sizeof name));
  fuzz::write_file(name, data + 1, size - 1);
  size_t bytes = size_t(e.int_count) * 4 + size_t(e.float_count < 0 ? -e.float_count * 8 : e.float_count * 4);
  std::vector<uint8_t> before(static_cast<uint8_t*>(e.record), static_cast<uint8_t*>(e.record) + bytes);
  if (load_graph_parameters(g)) {
    std::vector<uint8_t> taken(static_cast<uint8_t*>(e.record), static_cast<uint8_t*>(e.record) + bytes);
    FUZZ_CHECK(save_graph_parameters(g) == 1);
    memset(e.record, 0x55, bytes);
    FUZZ_CHECK(load_graph_parameters(g) == 1);
    FUZZ_CHECK(memcmp(taken.data(), e.record, bytes) == 0);
  }
  memcpy(e.record, before.data(), bytes);
  return 0;
}
