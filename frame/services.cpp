// Platform services: the program clock, sleeps, processor times, the
// parallel-port bytes and the empty hooks.
#include "frame/services.h"

#include "frame/errors.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "platform/clock.h"
#include "platform/os_thread.h"

// Keeps time by turning a free-running counter into seconds from an origin that init_clock sets,
// so init_clock has to run before readings are compared. hires_seconds is the central reading:
// time stamps and processor-load figures go through it, and each successful call also publishes
// its value in current_time. The parallel-port routines work through entry pointers that may be
// null and then do nothing or give 0. The hooks at the end have no effect.
int cpu_count = 1;
int port_library_loaded = 0;
inp32_entry Inp32 = nullptr;
out32_entry Out32 = nullptr;

std::atomic<double> current_time{0.0};
std::atomic<double> stamp_hires_time{0.0};

int parport_status_port = 0;
int parport_control_port = 0;
int echo_pin_mask = 0;
int echo_pin_inverted = 0;

int serial_port_open = 0;

namespace {
// Counter value at the clock's origin: the counter's high 32 bits at
// start-up, its low 32 bits taken as 0.
uint64_t clock_origin = 0;
// This default stays in force when init_clock can't get a frequency, so hires_seconds never
// divides by zero.
double clock_frequency = double(os_counter_frequency_hz);
}  // namespace

void init_clock()
{
  uint64_t f = 0;
  if (!os_counter_frequency(&f) || f == 0)
    tvkerr(1215);
  else
    clock_frequency = double(f);
  uint64_t now = 0;
  if (!os_counter_read(&now)) {
    tvkerr(1216);
    return;
  }
  // Clearing the low 32 bits keeps the origin at or below the current count, so the unsigned
  // subtraction in hires_seconds can't wrap. The clock therefore starts somewhere below 2^32
  // counts, not at 0.
  clock_origin = now & ~uint64_t(0xffffffffu);
}

namespace {
thread_local int64_t yields_given = 0;
}

// Linux hands out slices of a millisecond or more, so a yield within a
// tenth of a millisecond of this thread's last one gives nobody anything
// and costs a system call: the long transforms ask between every pass.
void yield_cpu()
{
  constexpr uint64_t gap_ns = 100000;
  static thread_local uint64_t last = 0;
  uint64_t now = 0;
  // A failed read leaves now at 0 and falls through to the yield; last then becomes 0, so the next
  // call yields as well.
  if (os_counter_read(&now) && last != 0 && now >= last && now - last < gap_ns) return;
  os_yield();
  yields_given++;
  last = now;
}

int64_t yield_cpu_count() { return yields_given; }

void sleep_microseconds(int n)
{
  int ms = n / 1000;
  // 999 gives 0 and only yields, 1999 sleeps 1 ms. This yield bypasses yield_cpu, so it is neither
  // rate-limited nor counted.
  if (ms <= 0) {
    os_yield();
    return;
  }
  os_sleep_ms(ms);
}

double hires_seconds()
{
  uint64_t now;
  if (!os_counter_read(&now)) {
    tvkerr(10002);
    return 0.0;
  }
  double t = double(now - clock_origin) / clock_frequency;
  current_time.store(t, std::memory_order_relaxed);
  return t;
}

int ms_of_day_utc(int remember)
{
  if (remember) stamp_hires_time.store(hires_seconds(), std::memory_order_relaxed);
  os_system_time t;
  os_system_time_utc(&t);
  return t.hour * 3600000 + t.minute * 60000 + t.second * 1000 + t.millisecond;
}

int64_t seconds_since_1970_of(const os_system_time* t)
{
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = t->month < 1 ? 1 : (t->month > 12 ? 12 : t->month);
  int64_t days = int64_t(t->day - 1);
  for (int m = 1; m < month; m++) days += month_days[m - 1];
  // The division counts the leap days of completed years: 0 for 1972, 1 for 1973. The current
  // year's own leap day is added below from March on, so 1 March 1972 gives 59 + 730 + 0 + 1 = 790
  // days.
  days += 365 * int64_t(t->year - 1970) + int64_t((t->year - 1969) / 4);
  if (t->year % 4 == 0 && month >= 3) days += 1;
  return days * 86400 + int64_t(t->hour) * 3600 + int64_t(t->minute) * 60 + int64_t(t->second);
}

int64_t seconds_since_1970()
{
  os_system_time t;
  os_system_time_utc(&t);
  return seconds_since_1970_of(&t);
}

void process_cpu_time(double* cpu, double* elapsed)
{
  double seconds;
  if (!os_process_cpu_seconds(&seconds)) {
    *cpu = 0.0;
    *elapsed = 0.0;
    return;
  }
  *cpu = seconds;
  *elapsed = hires_seconds() * double(cpu_count);
}

double thread_cpu_time(int n)
{
  if (n < 0 || n >= thread_count) return 0.0;
  return os_thread_cpu_seconds(&thread_handle[n]);
}

int init_parport_pins_for(int parport, int read_pin)
{
  if (!port_library_loaded) return 0;
  // Cleared first, so that changing from pin 11 to another pin doesn't leave the inversion behind.
  echo_pin_inverted = 0;
  switch (read_pin) {
    case 10: echo_pin_mask = 0x40; break;
    case 11:
      echo_pin_mask = 0x80;
      echo_pin_inverted = 0x80;
      break;
    case 13: echo_pin_mask = 0x10; break;
    case 15: echo_pin_mask = 0x08; break;
    default: break;  // no echo pin: the mask stays as it was
  }
  parport_status_port = parport + 1;
  parport_control_port = parport + 2;
  return 1;
}

int init_parport_pins() { return init_parport_pins_for(ui.parport, ui.parport_read_pin); }

int port_read_byte(int port)
{
  if (!Inp32) return 0;
  // Sign extension keeps the low eight bits, so masks such as 0x80 still work: 0xF0 comes back as
  // -16.
  return int(int8_t(uint8_t(Inp32(short(port)) & 0xff)));
}

void port_write_byte(int value, int port)
{
  if (!Out32) return;
  Out32(short(port), short(value & 0xff));
}

int key_to_upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

void serial_port_mark_closed() { serial_port_open = 0; }
void serial_port_close() {}

void narrowband_step_hook() {}
void run_start_hook() {}
void moon_draw_hook() {}
void command_key_hook_a() {}
void command_key_hook_b() {}
void freq_text_hook() {}
void closedown_hook() {}
void parport_access_begin() {}
void parport_access_end() {}
void tx_output_start_hook() {}
void output_stopped_hook() {}
double synthetic_noise_sample(int) { return 0.0; }
void mode_title_hook(const char*) {}
void after_file_close_hook() {}
void mouse_hook_a() {}
void mouse_moved_hook() {}
void area_redraw_hook(int, int, int) {}
