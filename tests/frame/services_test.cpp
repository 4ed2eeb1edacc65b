/*
 * Checks the service functions against known answers: calendar arithmetic, the program clock,
 * yielding, the parallel port's pins and bytes, and processor times. The code under test works on
 * the program's globals, so a test sets those it depends on before the call: the tests that read
 * hires_seconds() start with init_clock(), and the port tests assign port_library_loaded or put
 * fakes behind Inp32 and Out32. The fakes note the port and value they were handed, so the byte
 * functions run without hardware. Checks on elapsed time are bounds and not exact values, because
 * a thread can be held up between two readings.
 */
#include "frame/services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "frame/errors.h"
#include "frame/key_ring.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "platform/os_thread.h"

namespace {

TEST(seconds_since_1970, known_dates)
{
  struct date_case {
    os_system_time t;
    int64_t seconds;
  };
  // The 999 ms of the 2000 entry are dropped, not rounded up. The two 2024 entries differ by
  // 86400, so no day is lost or doubled after 29 February. The two 2038 entries step over the
  // largest signed 32-bit number.
  const date_case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{1972, 2, 29, 12, 0, 0, 0}, 68212800},
      {{2000, 1, 1, 0, 0, 0, 999}, 946684800},
      {{2024, 2, 29, 0, 0, 0, 0}, 1709164800},
      {{2024, 3, 1, 0, 0, 0, 0}, 1709251200},
      {{2038, 1, 19, 3, 14, 7, 0}, 2147483647},
      {{2038, 1, 19, 3, 14, 8, 0}, 2147483648},
      {{2099, 12, 31, 23, 59, 59, 0}, 4102444799},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seconds_since_1970_of(&c.t), c.seconds) << c.t.year << "-" << c.t.month << "-" << c.t.day;
}

TEST(seconds_since_1970, every_month_agrees_with_the_c_library)
{
  static const int last_day[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 1970; year <= 2099; year++)
    for (int month = 1; month <= 12; month++) {
      // Division by 4 is enough for the leap year here: the only century year from 1970 to 2099 is
      // 2000, which is one.
      int last = last_day[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
      for (int day : {1, last}) {
        tm b{};
        b.tm_year = year - 1900;
        b.tm_mon = month - 1;
        b.tm_mday = day;
        b.tm_hour = 23;
        b.tm_min = 59;
        b.tm_sec = 58;
        os_system_time t{year, month, day, 23, 59, 58, 0};
        ASSERT_EQ(seconds_since_1970_of(&t), int64_t(timegm(&b))) << year << "-" << month << "-" << day;
      }
    }
}

TEST(seconds_since_1970, now_matches_the_system_clock)
{
  int64_t ours = seconds_since_1970();
  int64_t theirs = int64_t(time(nullptr));
  // The clocks are read one after the other, so a second may tick over in between.
  EXPECT_LE(ours > theirs ? ours - theirs : theirs - ours, 2);
}

TEST(program_clock, starts_near_zero_and_stores_current_time)
{
  init_clock();
  double a = hires_seconds();
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 4294967296.0 / 1e9 + 60.0);
  EXPECT_EQ(current_time.load(), a);
  sleep_microseconds(20000);
  double b = hires_seconds();
  EXPECT_GE(b - a, 0.020);
  sleep_microseconds(999);  // only yields
  sleep_microseconds(-5);
}

// The long transforms yield between passes tens of microseconds apart:
// only the first of a burst reaches the system, and a yield after a
// pause always does.
TEST(program_clock, a_burst_of_yields_gives_the_processor_up_once_per_tenth_of_a_millisecond)
{
  // The count is expected to start at 0, whatever yields the test's own thread has made, hence a
  // thread of its own.
  std::thread([] {
    EXPECT_EQ(yield_cpu_count(), 0);
    yield_cpu();
    EXPECT_EQ(yield_cpu_count(), 1);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; i++) yield_cpu();
    auto spent = std::chrono::steady_clock::now() - start;
    // One more for every full 0.1 ms the burst took (a slow machine).
    int64_t allowed = 2 + std::chrono::duration_cast<std::chrono::microseconds>(spent).count() / 100;
    // A burst of 250 microseconds, for example, allows 2 + 2 = 4.
    EXPECT_LE(yield_cpu_count(), allowed);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    int64_t before = yield_cpu_count();
    yield_cpu();
    EXPECT_EQ(yield_cpu_count(), before + 1);
  }).join();
}

TEST(program_clock, ms_of_day_and_its_stamp)
{
  init_clock();
  // No clock reading is negative, so -1 shows whether the stamp was touched: argument 0 must leave
  // it, argument 1 must replace it.
  stamp_hires_time = -1.0;
  int ms = ms_of_day_utc(0);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 86400000);
  EXPECT_EQ(stamp_hires_time.load(), -1.0);
  ms = ms_of_day_utc(1);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 86400000);
  EXPECT_GE(stamp_hires_time.load(), 0.0);
  // Agrees with the system clock's time of day (a second's slack, and
  // the wrap at midnight).
  int64_t sod = int64_t(time(nullptr)) % 86400;
  int64_t diff = sod - ms / 1000;
  if (diff < 0) diff = -diff;
  // Just after midnight the clock may give 1 while ms still gives 86399; the difference of 86398
  // is then accepted as a wrap.
  EXPECT_TRUE(diff <= 2 || diff >= 86398) << diff;
}

TEST(key_to_upper, letters_only)
{
  const struct {
    int in, out;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'`', '`'}, {'{', '{'},
               {'5', '5'}, {0, 0},     {228, 228}, {267, 267}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(key_to_upper(c.in), c.out) << c.in;
}

TEST(parport_pins, by_read_pin)
{
  const struct {
    int pin, mask, inverted;
  } cases[] = {{10, 0x40, 0}, {11, 0x80, 0x80}, {13, 0x10, 0}, {15, 0x08, 0}, {12, 0, 0}};
  for (const auto& c : cases) {
    port_library_loaded = 1;
    // Both start at values that the call has to change for pin 10: the mask from 0 to 0x40, the
    // inversion from 0x80 to 0. Pin 12 has no mask, yet its inversion must still be cleared.
    echo_pin_mask = 0;
    echo_pin_inverted = 0x80;
    EXPECT_EQ(init_parport_pins_for(0x378, c.pin), 1);
    EXPECT_EQ(echo_pin_mask, c.mask) << c.pin;
    EXPECT_EQ(echo_pin_inverted, c.inverted) << c.pin;
    EXPECT_EQ(parport_status_port, 0x379);
    EXPECT_EQ(parport_control_port, 0x37a);
  }
  // A pin without an echo keeps the mask that was there.
  echo_pin_mask = 0x40;
  init_parport_pins_for(0x278, 12);
  EXPECT_EQ(echo_pin_mask, 0x40);
  EXPECT_EQ(parport_status_port, 0x279);

  // From the settings; without the library nothing is set.
  ui.parport = 0x3bc;
  ui.parport_read_pin = 13;
  EXPECT_EQ(init_parport_pins(), 1);
  EXPECT_EQ(echo_pin_mask, 0x10);
  EXPECT_EQ(parport_control_port, 0x3be);
  port_library_loaded = 0;
  echo_pin_mask = 0;
  parport_status_port = 0;
  EXPECT_EQ(init_parport_pins(), 0);
  EXPECT_EQ(echo_pin_mask, 0);
  EXPECT_EQ(parport_status_port, 0);
}

short last_port = 0, last_value = 0;
short fake_in(short port)
{
  last_port = port;
  // The low byte is 0xc8, 200 unsigned and 200 - 256 = -56 as a signed byte; the 0x100 above it
  // must be dropped.
  return short(0x1c8);
}
void fake_out(short port, short value)
{
  last_port = port;
  last_value = value;
}

TEST(parport_bytes, read_sign_extends_and_write_sends_the_low_byte)
{
  Inp32 = fake_in;
  Out32 = fake_out;
  EXPECT_EQ(port_read_byte(0x379), -56);
  EXPECT_EQ(last_port, 0x379);
  port_write_byte(0x1a5, 0x37a);
  EXPECT_EQ(last_port, 0x37a);
  EXPECT_EQ(last_value, 0xa5);
  Inp32 = nullptr;
  Out32 = nullptr;
}

int spin(void*)
{
  // Volatile keeps the compiler from removing the additions, which are there to use processor
  // time.
  volatile double x = 0;
  double until = hires_seconds() + 0.05;
  while (hires_seconds() < until) x = x + 1.0;
  return 0;
}

TEST(cpu_times, process_and_worker_thread)
{
  init_clock();
  EXPECT_EQ(thread_cpu_time(-1), 0.0);
  EXPECT_EQ(thread_cpu_time(25), 0.0);
  EXPECT_EQ(thread_cpu_time(THREAD_RADR), 0.0);  // never launched
  ASSERT_TRUE(os_thread_create(&thread_handle[THREAD_RADR], spin, nullptr));
  // Shorter than the 0.05 s that spin runs, so that the reading meets a thread still at work.
  os_sleep_ms(30);
  double used = thread_cpu_time(THREAD_RADR);
  os_thread_join(&thread_handle[THREAD_RADR]);
  EXPECT_GT(used, 0.0);
  EXPECT_EQ(thread_cpu_time(THREAD_RADR), 0.0);  // joined

  // Negative starting values show that both results were written.
  double cpu = -1, elapsed = -1;
  process_cpu_time(&cpu, &elapsed);
  EXPECT_GT(cpu, 0.0);
  EXPECT_GT(elapsed, 0.0);
}

}  // namespace
