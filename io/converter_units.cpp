// Converter units on the parallel port: the bit-serial command protocol
// with its echo, the unit table and the band segments, the transmit
// switch and the hand key.
#include "io/converter_units.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "io/sdr14.h"
#include "rxchain/input_path.h"
#include "tx/tx_setup.h"

// Sets up converter units over the parallel port so that a wanted frequency falls in a band they
// can convert. The frequency setters choose a segment and a channel, split the channel into one
// word per unit, store changed words in unit_tables and push the units' addresses.
// unit_protocol_step, called again and again from the input thread, pops the addresses and clocks
// out each word bit by bit while checking the echo. Setters may run in other threads, so the two
// sides meet in atomics and a lock-free list. set_parport_usable has to come before
// reset_unit_table, which reads its result.
std::atomic<int> parport_usable{0};
// Indexed by the unit's address, which is also the byte put on the data port to select it.
unit_table_entry unit_tables[256];
std::atomic<int> units_busy{0};
std::atomic<int> unit_echo_errors{0};
// Clock low, data high, transmit off.
std::atomic<int> unit_control_bits{3};
std::atomic<int> hand_key_down{0};
// Each frequency setting starts this sum at 0 again, and every unit in the chain adds its own
// share in Hz.
std::atomic<double> rx_unit_freq_correction{0.0};
std::atomic<double> tx_unit_freq_correction{0.0};
std::atomic<int> sdr14_change_count{0};
std::atomic<int> perseus_change_count{0};
std::atomic<int> sdr14_gain_count{0};
std::atomic<int> perseus_gain_count{0};
std::atomic<int> freq_change_count{0};

// Receive and transmit use the same segments.
#define UNIT_BAND_ROWS                                                                                  \
  {                                                                                                     \
    {0, 0, 0, 1, 0}, {0.025, 1.675, 2.15, -1, 5}, {0.025, 2.5, 2.5, 1, 1}, {0.025, 3.475, 3.95, -1, 6}, \
        {0.025, 6.975, 7.45, -1, 7}, {0.025, 9.975, 10.45, -1, 8}, {0.025, 10.675, 10.75, -1, 2},       \
        {0.025, 13.975, 14.45, -1, 9}, {0.025, 69.975, 70.45, -1, 3},                                   \
    {                                                                                                   \
      0.025, 143.975, 145.95, -1, 4                                                                     \
    }                                                                                                   \
  }
// Each row is step, low, high, direction and type; the highs ascend, which the segment search
// relies on. The last row spans (145.95 - 143.975) / 0.025 = 79 steps, so channels 0 to 79, the 4
// x 5 x 4 combinations of three units.
const unit_band_row rx_unit_band_table[unit_band_rows] = UNIT_BAND_ROWS;
const unit_band_row tx_unit_band_table[unit_band_rows] = UNIT_BAND_ROWS;
#undef UNIT_BAND_ROWS

namespace {

// Names before the first reset, so that no name is ever missing.
bool name_units()
{
  for (auto& u : unit_tables) u.name = "Undef";
  return true;
}
// The initializer does the work at program start; it must stay below unit_tables, as objects in
// one file are initialized in the order of their definition.
const bool units_named = name_units();

constexpr int device_sdr14 = 10000;
constexpr int device_sdriq = 10001;
constexpr int device_perseus = 10002;

// Each address is a single bit of the data byte, so every unit has a line of its own.
constexpr int addr_rxka = 16, addr_rxkb = 32, addr_rxkc = 8, addr_rxkd = 2, addr_gain = 1;
constexpr int addr_txka = 4, addr_txkb = 64, addr_txkcd = 128;

struct unit_name_row {
  int address;
  const char* name;
  int bits;
};
constexpr unit_name_row unit_names[] = {{addr_rxka, "RXKA", 4},       {addr_rxkb, "RXKB", 5},
                                        {addr_rxkc, "RXKC", 4},       {addr_rxkd, "RXKD", 5},
                                        {addr_gain, "Gain(RXKD)", 4}, {addr_txka, "TXKA", 4},
                                        {addr_txkb, "TXKB", 5},       {addr_txkcd, "TXKC or TXKD", 4}};

// Corrections in Hz by the unit's word index.
constexpr double rxka_correction[4] = {0, -100, 180, -60};
constexpr double rxkb_correction[5] = {-230, -100, -100, -100, -300};
constexpr double rxkc_correction[4] = {0, -50, -160, -130};
constexpr double rxkd_correction[5] = {0, 0, 0, 0, 0};
constexpr double txka_correction[4] = {25, -70, -45, -30};
constexpr double txkb_correction[5] = {250, 700, 700, 500, 600};
constexpr double txkc_correction[4] = {2200, 1300, 1300, 700};
constexpr double base_correction = 0;

// Words of "Gain(RXKD)" for -15, -10, -5, 0, +5, +10 dB.
constexpr int gain_words[6] = {6, 14, 3, 11, 5, 13};

// The stack is shared by the setters (any thread) and the protocol (the
// input thread) without a lock. A setter reserves room in stack_entries,
// claims a free slot and pushes it onto the shared list; the protocol
// takes the whole shared list at once and keeps it, newest on top, in its
// own stack. Pushing onto a list that is only ever emptied whole cannot
// lose an entry, and the protocol never waits for a setter.
struct unit_slot {
  std::atomic<int> in_use{0};
  int address = 0;
  int next = -1;
};
unit_slot unit_slots[unit_stack_size];
std::atomic<int> shared_top{-1};
// Counts reserved, shared and taken entries together until they are popped, so taken_addresses
// cannot overflow.
std::atomic<int> stack_entries{0};
// The protocol's own stack (input thread only); the top is the end.
int taken_addresses[unit_stack_size];
int taken_count = 0;

// The protocol's word in progress (input thread only).
int unit_word = 0;
int unit_bits_left = 0;
int unit_address = 0;
int unit_echo_tries = 0;

// The receive segment in use, -1 after a reset.
std::atomic<int> rx_unit_segment{-1};

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Pushes an address; false (nothing pushed) when 128 entries are held.
bool push_unit(int address)
{
  int n = stack_entries.load();
  // A failed exchange reloads n, so the limit is checked again against the current count.
  do {
    if (n >= unit_stack_size) return false;
  } while (!stack_entries.compare_exchange_weak(n, n + 1));
  // The reservation guarantees room: a slot is released before its entry leaves the count. A scan
  // can still miss a slot that other threads free and claim meanwhile, so it is repeated.
  for (;;) {
    for (int i = 0; i < unit_stack_size; i++) {
      int free_slot = 0;
      if (!unit_slots[i].in_use.compare_exchange_strong(free_slot, 1)) continue;
      unit_slots[i].address = address;
      int top = shared_top.load();
      // The link must be set before the slot is published. When another setter wins, the exchange
      // reloads top and the link is written anew.
      do unit_slots[i].next = top;
      while (!shared_top.compare_exchange_weak(top, i));
      return true;
    }
  }
}

// Moves what the setters pushed since the last call on top of the
// protocol's stack, newest last.
void take_pushed_units()
{
  int i = shared_top.exchange(-1);
  int batch[unit_stack_size];
  int n = 0;
  while (i >= 0 && n < unit_stack_size) {
    batch[n++] = unit_slots[i].address;
    // Read before the slot is released, since a setter may claim it and overwrite the link at
    // once.
    int next = unit_slots[i].next;
    unit_slots[i].in_use.store(0);
    i = next;
  }
  // The shared list runs from newest to oldest, so it is stacked in reverse: after pushes of 16
  // and then 32, address 32 is popped first.
  for (int j = n - 1; j >= 0 && taken_count < unit_stack_size; j--) taken_addresses[taken_count++] = batch[j];
}

// Stores the unit's new word and queues the unit when the word changed.
// Returns 1 when it was queued.
int queue_unit(int address, int word, int bits, int overflow_error)
{
  (void)units_named;
  unit_table_entry& u = unit_tables[address];
  // A unit that already has this word is not sent again. The width counts too, because one address
  // can take words of 4 or 5 bits.
  if (u.word.load() == word && u.bits.load() == bits) return 0;
  // Stored before the push, so the protocol finds the new word when it pops the address. If a unit
  // is queued twice, both transmissions carry the word current at their time.
  int old_word = u.word.exchange(word);
  u.bits.store(bits);
  if (!push_unit(address)) {
    // Without restoring the old word, a repeat of the request would look unchanged and the unit
    // would never get it.
    u.word.store(old_word);
    tvkerr(overflow_error);
    return 0;
  }
  return 1;
}

// Units queued by the current setter call, per thread.
thread_local int units_queued = 0;

// Starts the protocol when it is idle; a protocol already running takes
// the new entries before it goes idle.
void start_unit_protocol()
{
  // Set before and after the exchange, because a protocol just going idle may write 0 in between.
  units_busy.store(1);
  int idle = 0;
  // Succeeds from state 0 alone, so a word being clocked out is not interrupted.
  unit_protocol_state.compare_exchange_strong(idle, 1);
  units_busy.store(1);
}

// After a setter queued nothing: units_busy 0, unless words are still
// going out.
void units_done_if_idle()
{
  // Entries still counted or a running protocol mean the units are not settled; the protocol then
  // clears the flag itself.
  if (unit_protocol_state.load() == 0 && stack_entries.load() == 0) units_busy.store(0);
}

}  // namespace

void write_unit_control(int value)
{
  int old = unit_control_bits.load();
  int now;
  // Bit 1 is the transmit switch and is taken from the current value, the rest from the caller:
  // value 9 with old value 3 gives 11.
  do now = (value & ~2) | (old & 2);
  while (!unit_control_bits.compare_exchange_weak(old, now));
  for (int tries = 0; tries < 4; tries++) {
    port_write_byte(now, parport_control_port);
    // Another thread may change the bits between the exchange and the port write. Checking again
    // and rewriting, at most four times, keeps a stale byte from staying on the port.
    int latest = unit_control_bits.load();
    if (latest == now) break;
    now = latest;
  }
}

namespace {

// Bit 3 set means data low and bit 0 set means clock low, so both results change the data while
// the clock is low.
int data_bit_control(int bit) { return bit ? 1 : 9; }

void show_echo_error()
{
  char text[48];
  snprintf(text, sizeof text, "  ERROR: %s", unit_tables[unit_address].name);
  wide_graph_message(text, 2);
}

// The segment of a receive frequency.
int rx_segment_of(double f)
{
  const unit_band_row* t = rx_unit_band_table;
  int i = 9;
  for (int r = 0; r <= 8; r++)
    if (t[r].high >= f) {
      i = r;
      break;
    }
  // A frequency in the gap between two segments goes to the nearer one: 5.0 first finds the
  // segment from 6.975, but lies below the midpoint 5.4625 with the one ending at 3.95 and falls
  // back to that.
  if (f < t[i].low && i > 0 && f < 0.5 * (t[i - 1].high + t[i].low)) i--;
  return i;
}

int tx_segment_of(double f)
{
  // The transmit frequency lies 0.013 to 0.038 MHz from its channel, hence the margins here. For
  // example 7.44 + 0.013 exceeds 7.45 and finds the next segment, but the gap test brings it back.
  const unit_band_row* t = tx_unit_band_table;
  int i = 9;
  for (int r = 0; r <= 8; r++)
    if (f + 0.013 <= t[r].high) {
      i = r;
      break;
    }
  if (i > 0 && f + 0.038 < t[i].low && f < 0.5 * (t[i - 1].high + t[i].low)) i--;
  return i;
}

// A channel index from a distance in MHz; a segment without steps has
// only channel 0.
int round_channel(double distance, double step)
{
  if (step <= 0) return 0;
  double k = std::floor(distance / step + 0.5);
  // Limits the value before the conversion, since converting a double outside the range of int is
  // undefined.
  return k < 0 ? 0 : (k > 1e6 ? 1000000 : int(k));
}
int trunc_channel(double distance, double step)
{
  if (step <= 0) return 0;
  double k = std::trunc(distance / step);
  return k < 0 ? 0 : (k > 1e6 ? 1000000 : int(k));
}

int index_in(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

void add_rx_correction(double hz) { rx_unit_freq_correction.store(rx_unit_freq_correction.load() + hz); }
void add_tx_correction(double hz) { tx_unit_freq_correction.store(tx_unit_freq_correction.load() + hz); }

// Turns a one-bit word into its table index: 16 gives 0, 4 gives 2, 1 gives 4. Anything below 1
// also ends at 4.
int log2_of_16_over(int w)
{
  int i = 0;
  while (i < 4 && (16 >> i) > w) i++;
  return i;
}

// Types 5 to 9 give the words 16, 8, 4, 2, 1; types outside that range are clamped to the nearest.
int hf_word_of_type(int type) { return 16 >> index_in(type - 5, 5); }

}  // namespace

int unit_stack_count() { return stack_entries.load(); }

void set_parport_usable()
{
  parport_usable.store(ui.parport != 0 && init_parport_pins() != 0 ? 1 : 0);
  // Brings the port's control lines in line with unit_control_bits, which until now existed in
  // memory alone.
  if (parport_usable.load()) port_write_byte(unit_control_bits.load(), parport_control_port);
}

void reset_unit_table()
{
  for (auto& u : unit_tables) {
    u.name = "Undef";
    // No word sent is -1, so the first word for each unit counts as changed and goes out.
    u.word.store(-1);
    u.bits.store(0);
  }
  for (const auto& n : unit_names) {
    unit_tables[n.address].name = n.name;
    unit_tables[n.address].bits.store(n.bits);
  }
  // Addresses still queued are dropped unsent, and a word in progress is abandoned by the state 0
  // below.
  shared_top.store(-1);
  for (auto& s : unit_slots) s.in_use.store(0);
  taken_count = 0;
  stack_entries.store(0);
  unit_protocol_state.store(0);
  // Makes the next set_rx_unit_frequency see a new segment and therefore send the gain again.
  rx_unit_segment.store(-1);
  int d = ui.rx_ad_device_no;
  bool usb = d == device_sdr14 || d == device_sdriq || d == device_perseus;
  // During playback nothing is sent: nothing would ever clear it.
  units_busy.store(parport_usable.load() && !usb && file_input_state.load() < 2 ? 1 : 0);
}

// Does one step per call, so the caller's rate sets the pace on the wires. State 1 loads a unit, 2
// raises the clock, 3 checks the echo and prepares the next bit, 4 and 5 pulse the address and
// pick the next unit. A word of 4 bits takes at least 1 + 2 x 4 + 2 = 11 calls.
void unit_protocol_step()
{
  parport_access_begin();
  switch (unit_protocol_state.load()) {
    case 1: {
      take_pushed_units();
      if (taken_count == 0) {
        unit_protocol_state.store(0);
        // This path returns early and has to end the port access itself.
        parport_access_end();
        tvkerr(988342);
        return;
      }
      unit_address = taken_addresses[--taken_count];
      stack_entries.fetch_sub(1);
      unit_echo_errors.store(0);
      // The word is copied, so a setter changing it now does not mix two words on the wire; its
      // own push has the unit sent again.
      unit_word = unit_tables[unit_address].word;
      unit_bits_left = unit_tables[unit_address].bits;
      port_write_byte(unit_address, ui.parport);
      // The lowest bit goes first, put on the data line with the clock low.
      write_unit_control(data_bit_control(unit_word & 1));
      unit_protocol_state.store(2);
      break;
    }
    case 2:
      // Flips the clock bit alone; the data stays as it was set in the step before.
      write_unit_control(unit_control_bits.load() ^ 1);
      unit_echo_tries = 0;
      unit_protocol_state.store(3);
      break;
    case 3: {
      int status = port_read_byte(parport_status_port);
      bool echo_high = ((status ^ echo_pin_inverted) & echo_pin_mask) != 0;
      bool data_high = (unit_word & 1) != 0;
      // The echo is expected to be the inverse of the data bit, so equal levels are a mismatch.
      // The state is then kept and the next call reads again; the fourth mismatch records an
      // error, and the word still goes on.
      if (echo_high == data_high) {
        if (++unit_echo_tries < 4) break;
        unit_echo_errors.store(1);
      }
      if (--unit_bits_left <= 0) {
        port_write_byte(0, ui.parport);
        unit_protocol_state.store(4);
      } else {
        // The next bit is set together with the return of the clock to low.
        unit_word >>= 1;
        write_unit_control(data_bit_control(unit_word & 1));
        unit_protocol_state.store(2);
      }
      break;
    }
    case 4:
      // After the last bit the address is put out once more for one step; state 5 takes it away.
      port_write_byte(unit_address, ui.parport);
      unit_protocol_state.store(5);
      break;
    case 5: {
      port_write_byte(0, ui.parport);
      // Leaves clock low and data high between words, with the transmit switch untouched.
      write_unit_control(1);
      if (unit_echo_errors.load()) show_echo_error();
      take_pushed_units();
      if (taken_count > 0) {
        unit_protocol_state.store(1);
        break;
      }
      // Going idle. A setter that pushed before it saw the state fall to
      // 0 did not start the protocol: its entry is found here.
      units_busy.store(0);
      unit_protocol_state.store(0);
      if (shared_top.load() >= 0) {
        int idle = 0;
        units_busy.store(1);
        unit_protocol_state.compare_exchange_strong(idle, 1);
      }
      break;
    }
    default: break;
  }
  parport_access_end();
}

// Last in the chain: selects by the remainder that the units before it leave, and puts out a word
// with one bit set, such as 2 for n = 2.
int queue_rxka_band(int n)
{
  int i = index_in(n, 4);
  add_rx_correction(rxka_correction[i]);
  units_queued += queue_unit(addr_rxka, 8 >> i, 4, 213768);
  return 0;
}

// Splits a channel in two: 13 selects index 3 here (word 2) and returns 1 for queue_rxka_band. An
// index past the table is clamped to its last entry.
int queue_rxkb_band(int n)
{
  int i = index_in(n / 4, 5);
  add_rx_correction(rxkb_correction[i]);
  units_queued += queue_unit(addr_rxkb, 16 >> i, 5, 213768);
  return n % 4;
}

int queue_rxkc_band(int n)
{
  int i = index_in(n / 20, 4);
  add_rx_correction(rxkc_correction[i]);
  units_queued += queue_unit(addr_rxkc, 8 >> i, 4, 213768);
  return n % 20;
}

// Takes a word, not a channel number; the index is worked out to find the correction.
int queue_rxkd_band(int w)
{
  int i = log2_of_16_over(w);
  add_rx_correction(rxkd_correction[i]);
  units_queued += queue_unit(addr_rxkd, 16 >> i, 5, 213768);
  return 0;
}

int queue_txka_band(int n)
{
  int i = index_in(n, 4);
  add_tx_correction(txka_correction[i]);
  units_queued += queue_unit(addr_txka, 8 >> i, 4, 213766);
  return 0;
}

int queue_txkb_band(int n)
{
  int i = index_in(n / 4, 5);
  add_tx_correction(txkb_correction[i]);
  units_queued += queue_unit(addr_txkb, 16 >> i, 5, 213766);
  return n % 4;
}

int queue_txkcd_band(int n)
{
  int i = index_in(n / 20, 4);
  add_tx_correction(txkc_correction[i]);
  units_queued += queue_unit(addr_txkcd, 8 >> i, 4, 213766);
  return n % 20;
}

// Shares its address with queue_txkcd_band but sends 5 bits instead of 4, so switching between the
// two always counts as a change.
int queue_txkcd_word(int w)
{
  units_queued += queue_unit(addr_txkcd, 16 >> log2_of_16_over(w), 5, 213766);
  return 0;
}

int usb_receiver_gain(int device, int gain)
{
  int lowest = device == device_sdriq ? -36 : -30;
  int step = device == device_sdriq ? 1 : 10;
  int g = gain > 0 ? 0 : (gain < lowest ? lowest : gain);
  // Integer division rounds towards zero: with step 10, -25 becomes -20.
  return g / step * step;
}

void set_rx_attenuator()
{
  if (file_input_state.load() >= 2) return;
  int d = ui.rx_ad_device_no;
  if (d == device_sdr14 || d == device_sdriq || d == device_perseus) {
    fg.gain_inc = d == device_sdriq ? 1 : 10;
    // The gain is a plain integer in fg; atomic_ref makes this load and this store each atomic.
    std::atomic_ref<int32_t> gain(fg.gain);
    gain.store(usb_receiver_gain(d, gain.load()));
    if (units_busy.load() == 0) (d == device_perseus ? perseus_gain_count : sdr14_gain_count).fetch_add(1);
    return;
  }
  fg.gain_inc = 5;
  std::atomic_ref<int32_t> gain(fg.gain);
  // Rounds towards zero to a multiple of 5 before limiting: -7 becomes -5 and 13 becomes 10.
  int g = gain.load() / 5 * 5;
  g = g < -15 ? -15 : (g > 10 ? 10 : g);
  gain.store(g);
  int segment = rx_unit_segment.load();
  // Without a segment the rounded gain is just kept; set_rx_unit_frequency calls this function
  // again once it has chosen one.
  if (!parport_usable.load() || segment < 0) return;
  int type = rx_unit_band_table[segment].type;
  if (type < 5 || type > 9) return;
  // The gain -5 gives index (-5 + 15) / 5 = 2 and so word 3. This starts the protocol directly,
  // without counting in units_queued.
  if (queue_unit(addr_gain, gain_words[(g + 15) / 5], 4, 213767)) start_unit_protocol();
}

void set_rx_unit_frequency()
{
  if (file_input_state.load() >= 2) {
    freq_change_count.fetch_add(1);
    return;
  }
  int d = ui.rx_ad_device_no;
  rx_unit_freq_correction.store(0.0);
  if (d == device_sdr14 || d == device_sdriq) {
    // Folds the frequency into one clock period; in its upper half the spectrum is inverted. With
    // a clock of 60, for instance, 100 folds to 40, above 30, and the direction is -1.
    double k = sdr14_clock_mhz();
    double f = std::fmod(fg_freq(), k);
    // fmod keeps the sign of its first argument, so a negative frequency needs one period added.
    if (f < 0) f += k;
    set_fg_direction(f > 0.5 * k ? -1 : 1);
    passband_direction.store(fg_direction());
    fg.fq_inc = 0.1;
    if (units_busy.load() == 0) sdr14_change_count.fetch_add(1);
    return;
  }
  if (d == device_perseus) {
    set_fg_direction(1);
    passband_direction.store(1);
    fg.fq_inc = 0.1;
    if (units_busy.load() == 0) perseus_change_count.fetch_add(1);
    return;
  }
  if (!parport_usable.load()) return;

  const double asked = fg_freq();
  int i = rx_segment_of(asked);
  const unit_band_row& row = rx_unit_band_table[i];
  if (i != rx_unit_segment.load()) {
    // Must be stored before the call below, which reads the segment to decide whether a gain word
    // applies.
    rx_unit_segment.store(i);
    set_rx_attenuator();
  }
  int k = round_channel(asked - row.low, row.step);
  double f = row.low + k * row.step;
  while (f > row.high + 1e-7 && k > 0) f = row.low + --k * row.step;
  // The frequency asked for is replaced by that of the nearest channel inside the segment.
  set_fg_freq(f);
  fg.fq_inc = row.step;
  set_fg_direction(row.direction);
  passband_direction.store(row.direction);
  freq_change_count.fetch_add(1);

  units_queued = 0;
  switch (row.type) {
    case 0: break;
    case 1:
      add_rx_correction(base_correction);
      units_done_if_idle();
      return;
    case 2: queue_rxka_band(k); break;
    case 3: queue_rxka_band(queue_rxkb_band(k)); break;
    // Each call returns the remainder for the next. Channel 41 (145.0) selects index 2 in the
    // first unit and leaves 1; the second takes index 0 and leaves 1; the last takes index 1.
    case 4: queue_rxka_band(queue_rxkb_band(queue_rxkc_band(k))); break;
    default:
      queue_rxkd_band(hf_word_of_type(row.type));
      queue_rxka_band(queue_rxkb_band(k));
      break;
  }
  if (row.type >= 2) add_rx_correction(base_correction);
  // Nothing queued here does not mean idle: the attenuator call above may have started the
  // protocol, which units_done_if_idle checks.
  if (units_queued == 0)
    units_done_if_idle();
  else
    start_unit_protocol();
}

void set_tx_unit_frequency()
{
  // "freq" is also written from the TX window's and the command thread's
  // side while SR14 or Pers retune.
  std::atomic_ref<double> freq(tg.freq);
  if (ui.tx_da_channels == 1) {
    tg.fq_inc = 0.00001;
    tg.direction = 1;
    tg.band_fq = 0;
    // The bound is in Hz, tg.freq in MHz.
    double bound = double(ui.tx_da_speed) / 8.0 * 1e-6;
    freq.store(clamp(freq.load(), -bound, bound));
    tx_offset_mhz.store(freq.load());
    set_tx_nco_frequency();
    return;
  }
  if (!parport_usable.load()) return;
  const double f = freq.load();
  int i = tx_segment_of(f);
  const unit_band_row& row = tx_unit_band_table[i];
  // Subtracting 0.0125 before truncating leaves the channel an offset from 0.0125 to just under
  // 0.0375 below f. For 144.1 the channel is 4, the band 144.075 and the offset 0.025.
  int k = trunc_channel(std::fmax(f - 0.0125, 0.0) - row.low, row.step);
  double band = row.low + k * row.step;
  while (band > row.high + 0.001 && k > 0) band = row.low + --k * row.step;
  tg.band_fq = band;
  tg.fq_inc = row.step;
  tg.direction = row.direction;
  double offset;
  if (row.direction < 1) {
    // The limits 0.013 and 0.038 also apply where f lies outside the segment; tg.freq is then
    // moved to what band and offset can reach.
    offset = clamp(f - band, 0.013, 0.038);
    freq.store(band + offset);
  } else {
    offset = clamp(band - f, 0.013, 0.038);
    freq.store(band - offset);
  }
  tx_offset_mhz.store(offset);

  tx_unit_freq_correction.store(0.0);
  units_queued = 0;
  switch (row.type) {
    case 0: break;
    case 1: add_tx_correction(base_correction); break;
    case 2: queue_txka_band(k); break;
    case 3: queue_txka_band(queue_txkb_band(k)); break;
    case 4: queue_txka_band(queue_txkb_band(queue_txkcd_band(k))); break;
    default:
      queue_txkcd_word(hf_word_of_type(row.type));
      queue_txka_band(queue_txkb_band(k));
      break;
  }
  if (row.type >= 2) add_tx_correction(base_correction);
  // Called after tx_offset_mhz and the whole correction sum have been set.
  set_tx_nco_frequency();
  if (units_queued != 0) start_unit_protocol();
}

void set_tx_switch(int on)
{
  if (!parport_usable.load()) return;
  // The fetch operations return the old value, so the same operation is applied again to get the
  // byte to write. Touching bit 1 alone leaves clock and data to write_unit_control.
  int now = on == 1 ? (unit_control_bits.fetch_and(~2) & ~2) : (unit_control_bits.fetch_or(2) | 2);
  for (int tries = 0; tries < 4; tries++) {
    port_write_byte(now, parport_control_port);
    int latest = unit_control_bits.load();
    if (latest == now) break;
    now = latest;
  }
}

void read_hand_key()
{
  if (!parport_usable.load()) return;
  // The key pulls status bit 4 low, so a clear bit means pressed.
  hand_key_down.store((port_read_byte(parport_status_port) & 0x10) == 0 ? 1 : 0);
}

// The test screen shows the port's lines and toggles them by key; the
// transmit switch bit stays as it is.
void parport_test_screen()
{
  screen_clear();
  if (!parport_usable.load()) {
    tvkerr(1064);
    return;
  }
  // The screen drives the lines by hand, so queued words are dropped and the protocol is set to
  // idle first.
  reset_unit_table();
  show_text_at_cell(3, 4, "DATA PORT (address, output only)");
  show_text_at_cell(2, 6, "Enter 0 to 7 for bit to toggle");
  show_text_at_cell(5, 8, "Bit:");
  show_text_at_cell(2, 9, "Status:");
  show_text_at_cell(5, 10, "Pin:");
  show_text_at_cell(5, 14, "Enter D to toggle data (pin 17)");
  show_text_at_cell(5, 15, "Enter C to toggle clock (pin 1)");
  show_text_at_cell(3, 22, "CONTROL PORT input pins");
  show_text_at_cell(5, 25, "Bit:");
  show_text_at_cell(2, 26, "Status:");
  show_text_at_cell(5, 27, "Pin:");
  int data = 0;
  int control = 0;
  // Indexed by status bit minus 3: bit 3 is on pin 15, bit 7 on pin 11.
  static const int status_pins[5] = {15, 13, 12, 10, 11};
  char text[32];
  for (;;) {
    for (int b = 0; b < 8; b++) {
      int col = 11 + 3 * b;
      snprintf(text, sizeof text, "%d", b);
      show_text_at_cell(col, 8, text);
      show_text_at_cell(col, 9, (data >> b) & 1 ? "1" : "0");
      snprintf(text, sizeof text, "%d", b + 2);
      show_text_at_cell(col, 10, text);
    }
    show_text_at_cell(40, 9, "                    ");
    // The data byte doubles as an address, so setting bit 4 alone (16) shows RXKA; combinations of
    // bits show "Undef".
    show_text_at_cell(40, 9, unit_tables[data & 255].name);
    show_text_at_cell(3, 17, "Data=");
    // Data and clock are inverted at the connector: a set control bit is shown as L.
    show_text_at_cell(8, 17, (control & 8) ? "L" : "H");
    show_text_at_cell(23, 17, "Clock=");
    show_text_at_cell(29, 17, (control & 1) ? "L" : "H");
    port_write_byte(data, ui.parport);
    write_unit_control(control);
    // Refreshes the inputs about every 10 ms until a key arrives; the outer loop then applies it
    // and rewrites the outputs.
    for (;;) {
      int status = port_read_byte(parport_status_port);
      for (int b = 3; b <= 7; b++) {
        int col = 11 + 3 * (b - 3);
        if ((1 << b) == echo_pin_mask) set_text_color(12);
        snprintf(text, sizeof text, "%d", b);
        show_text_at_cell(col, 25, text);
        show_text_at_cell(col, 26, (status >> b) & 1 ? "1" : "0");
        snprintf(text, sizeof text, "%d", status_pins[b - 3]);
        show_text_at_cell(col, 27, text);
        set_text_color(7);
      }
      screen_flush();
      sleep_microseconds(10000);
      poll_keyboard();
      if (kill_requested()) return;
      if (tvk_inkey.load() != 0) break;
    }
    int key = key_to_upper(tvk_inkey.load());
    if (key == 'X') return;
    if (key >= '0' && key <= '7') data ^= 1 << (key - '0');
    if (key == 'D') control ^= 8;
    if (key == 'C') control ^= 1;
  }
}
