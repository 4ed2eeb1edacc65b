// The transmit processor files.
#include "tx/tx_params.h"

#include <cstdio>
#include <cstdlib>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "tx/tx_core.h"
#include "tx/tx_setup.h"

// Keeps the CW and speech processor settings in two global records and moves them to and from text
// files. A table per record links each file key to its field, and the current mode picks the
// table, the file name and the validity test together. Reading parses into the live record and
// judges it afterwards, so a result of 0 can leave refused values behind for the caller to
// replace. Saving sets the stamp first, because the test at the next read insists on it.
tx_cw_settings txcw;
tx_ssb_settings txssb;

namespace {

const parameter_entry cw_table[] = {
    {"Rise time", parameter_int, &txcw.rise_time},
    {"Hand key", parameter_int, &txcw.hand_key},
    {"Tone key", parameter_int, &txcw.tone_key},
    {"ASCII input", parameter_int, &txcw.ascii_input},
    {"Radar interval", parameter_int, &txcw.radar_interval},
    {"Radar pulse", parameter_int, &txcw.radar_pulse},
    {"Check", parameter_int, &txcw.check},
};
const parameter_entry ssb_table[] = {
    {"Lowest freq", parameter_int, &txssb.lowest_freq},
    {"Highest freq", parameter_int, &txssb.highest_freq},
    {"Slope", parameter_int, &txssb.slope},
    {"Bass", parameter_int, &txssb.bass},
    {"Treble", parameter_int, &txssb.treble},
    {"Mic gain", parameter_int, &txssb.mic_gain},
    {"Mic out gain", parameter_int, &txssb.mic_out_gain},
    {"Mic AGC time", parameter_int, &txssb.mic_agc_time},
    {"Mic F threshold", parameter_int, &txssb.mic_f_threshold},
    {"Mic T threshold", parameter_int, &txssb.mic_t_threshold},
    {"RF1 gain", parameter_int, &txssb.rf1_gain},
    {"Check", parameter_int, &txssb.check},
};
constexpr int cw_count = int(sizeof cw_table / sizeof cw_table[0]);
constexpr int ssb_count = int(sizeof ssb_table / sizeof ssb_table[0]);

bool within(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The interval must hold at least four pulses; the product is taken in 64 bits because the pulse
// is not yet bounded at that point. The last test mixes units: the rise is in microseconds and the
// pulse in ms, so the factor 0.0001 asks for a pulse of at least a tenth of the rise. A rise of
// 10000 is 10 ms and needs a pulse of 1.
bool cw_valid()
{
  return txcw.check == txcw_stamp && within(txcw.rise_time, 1000, 100000) &&
         within(txcw.radar_interval, 1, 99999) &&
         int64_t(txcw.radar_interval) >= 4 * int64_t(txcw.radar_pulse) && txcw.radar_pulse <= 9999 &&
         double(txcw.radar_pulse) >= txcw.rise_time * 0.0001;
}

bool ssb_valid()
{
  const tx_ssb_settings& s = txssb;
  return s.check == txssb_stamp && within(s.lowest_freq, 50, 3000) && within(s.highest_freq, 1000, 8000) &&
         within(s.slope, -50, 50) && within(s.bass, -50, 50) && within(s.treble, -50, 50) &&
         within(s.mic_gain, 0, 120) && within(s.mic_out_gain, 0, 80) && within(s.mic_agc_time, 0, 1000) &&
         within(s.mic_f_threshold, 0, 120) && within(s.mic_t_threshold, 0, 120) &&
         within(s.rf1_gain, -50, 120);
}

}  // namespace

// The unsigned casts turn a negative device number into a huge one, so a single comparison rejects
// both ends. The speed floor also keeps later divisions by a speed away from zero.
int check_tx_sound_parameters()
{
  return unsigned(ui.tx_ad_device_no) <= 64 && unsigned(ui.tx_da_device_no) <= 64 &&
         (ui.tx_da_channels == 1 || ui.tx_da_channels == 2) &&
         (ui.tx_ad_channels == 1 || ui.tx_ad_channels == 2) && (ui.tx_da_bytes == 2 || ui.tx_da_bytes == 4) &&
         (ui.tx_ad_bytes == 2 || ui.tx_ad_bytes == 4) && ui.tx_ad_speed >= 8000 && ui.tx_da_speed >= 8000 &&
         ui.tx_pilot_microsec >= 0;
}

int make_tx_processor_file_name(char* name, int size)
{
  int m = mode_index.load(std::memory_order_relaxed);
  const char* base = m == mode_ssb ? "par_ssbproc" : tx_cw_type_mode(m) ? "par_cwproc" : nullptr;
  if (base == nullptr) {
    if (size > 0) name[0] = 0;
    return 0;
  }
  int n = snprintf(name, size_t(size), "%s%02d", base, int(tg.ssbproc_no));
  // The returned length excludes the terminator, so a length equal to size already means a cut
  // name. Number 3 in SSB mode gives par_ssbproc03.
  if (n < 0 || n >= size) return 0;
  return m == mode_ssb ? 2 : 1;
}

int read_tx_processor_file()
{
  if (!check_tx_sound_parameters()) return 0;
  char name[32];
  int kind = make_tx_processor_file_name(name, sizeof name);
  if (kind == 0) return 0;
  const parameter_entry* table = kind == 1 ? cw_table : ssb_table;
  int count = kind == 1 ? cw_count : ssb_count;
  char* text = static_cast<char*>(calloc(parameter_buffer_size, 1));
  if (text == nullptr) {
    tvkerr(1286);
    return 0;
  }
  FILE* f = fopen(name, "rb");
  // A file that cannot be opened gives -1, which skips the loop below and ends as a failed read
  // without an error report.
  int length = f ? read_parameter_text(f, text) : -1;
  // A lone CR ends a line as well.
  for (int i = 0; i < length; i++)
    if (text[i] == '\r') text[i] = '\n';
  int r = length < 0 ? parameter_read_missing : parse_parameter_table(text, length, table, count, nullptr);
  free(text);
  if (r != parameter_read_ok) return 0;
  return (kind == 1 ? cw_valid() : ssb_valid()) ? 1 : 0;
}

void save_tx_processor_file(int show)
{
  char name[32];
  int kind = make_tx_processor_file_name(name, sizeof name);
  if (kind == 0) return;
  FILE* f = open_parameter_file_for_writing(name);
  if (f == nullptr) {
    tvkerr(381164);
    return;
  }
  const parameter_entry* table = kind == 1 ? cw_table : ssb_table;
  int count = kind == 1 ? cw_count : ssb_count;
  if (kind == 1)
    txcw.check = txcw_stamp;
  else
    txssb.check = txssb_stamp;
  int ok = 1;
  for (int i = 0; i < count; i++) {
    // A failed line is remembered while the listing goes on; the file is abandoned after the loop.
    if (!write_parameter_line(f, table[i].key, table[i].type, table[i].value)) ok = 0;
    if (show && 4 + i <= text_grid.last_row) {
      char line[80];
      snprintf(line, sizeof line, "%s [%d]", table[i].key, *static_cast<const int32_t*>(table[i].value));
      show_text_at_cell(5, 4 + i, line);
    }
  }
  if (!ok) {
    abandon_parameter_file(f);
    tvkerr(381164);
    return;
  }
  if (!write_parameter_trailer(f)) {
    tvkerr(381164);
    return;
  }
  // The message and the key wait come for either value of show. Seven CW lines fill rows 4 to 10,
  // and the message stands on row 14.
  char text[120];
  snprintf(text, sizeof text, "Parameters saved to %s.   %s", name, "Press any key");
  show_text_at_cell(10, 7 + count, text);
  await_processed_keyboard();
}

// Covers the values that cw_valid holds to a range; the key enables and the ASCII input keep what
// they had.
void set_cw_defaults()
{
  txcw.rise_time = 10000;
  txcw.radar_interval = 250;
  txcw.radar_pulse = 10;
}

// The gains, the AGC time and the T threshold stay as they were.
void set_ssb_defaults()
{
  txssb.lowest_freq = 200;
  txssb.highest_freq = 2600;
  txssb.slope = 6;
  txssb.bass = -8;
  txssb.treble = 0;
  txssb.mic_f_threshold = 15;
}
