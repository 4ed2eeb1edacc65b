/* A parallel port with converter units on it, for the tests.

   Every port remembers the last byte written to it and reads it back,
   except the status register of the port at the base address P (0x378
   unless the script names another), which reads the pins:
   data P drives pins 2-9 (the units' address lines), control P+2 bits 0,
   1 and 3 drive pins 1 (clock), 14 (transmit switch) and 17 (data line),
   inverted; status P+1 bits 3, 4, 5, 6 and 7 read pins 15, 13, 12, 10 and
   11 (bit 7 inverted). Unconnected pins read high.

   Units sit at the data bits 16 (4 bits), 32 (5), 8 (4), 2 (5), 1 (4),
   4 (4), 64 (5) and 128 (4, or 5 with "txkd"). Clock and data reach
   every unit: each shifts in pin 17 at each rising edge of pin 1, least
   significant bit first, whatever its address line (the gain tune clocks
   its bits with no unit addressed). While its address line is high a unit
   drives the inverse of pin 17 onto the echo pin; an address pulse with
   no clock edge in it latches the last bits.

   The script (file named by TARVIK_SIM_INPOUT_SCRIPT), one command a line:
     port <address>          base address P
     echo_pin <10|11|13|15>  the pin the units echo on (default 10)
     lag <address> <n>       that unit's echo comes n status reads late
     lag <address> never     that unit never echoes
     txkd                    the unit at 128 takes 5 bits
     handkey down            the hand key pulls pin 13 low
     times                   every log line ends in " @<t>": t microseconds
                             on the monotonic clock since the script was
                             read (the reset, or the first port access)
   The log (file named by TARVIK_SIM_INPOUT_LOG) gets "latch <address>
   <word>" for every latched word and "pin14 <0|1>" for every change of
   the transmit switch pin (the first control write included).

   sim_inpout_reset() reads the script again and clears every state. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/device_entries.h"

static pthread_mutex_t sim_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned char port_value[65536];

struct sim_unit {
  int bits;
  int lag; /* status reads before the echo is right; -1 never */
  unsigned sr;
  int line;    /* address line */
  int clocked; /* a clock edge came in the current address pulse */
  int reads;   /* status reads since the last clock edge */
};
static struct sim_unit units[8];
static int base_port = 0x378;
static int echo_pin = 10;
static int hand_key_down = 0;
static int pin14 = -1;
static int loaded = 0;
static int log_times = 0;
static struct timespec reset_time;

__attribute__((unused)) static void sim_log(const char* line)
{
  const char* path = getenv("TARVIK_SIM_INPOUT_LOG");
  if (!path || !path[0]) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  if (log_times) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long us = (long long)(now.tv_sec - reset_time.tv_sec) * 1000000 + (now.tv_nsec - reset_time.tv_nsec) / 1000;
    fprintf(f, "%s @%lld\n", line, us);
  } else {
    fprintf(f, "%s\n", line);
  }
  fclose(f);
}

static void load_script(void)
{
  static const int unit_bits[8] = {4, 5, 4, 4, 4, 5, 5, 4}; /* by data bit 0..7 */
  memset(units, 0, sizeof units);
  memset(port_value, 0, sizeof port_value);
  for (int i = 0; i < 8; i++) units[i].bits = unit_bits[i];
  base_port = 0x378;
  echo_pin = 10;
  hand_key_down = 0;
  pin14 = -1;
  log_times = 0;
  clock_gettime(CLOCK_MONOTONIC, &reset_time);
  loaded = 1;
  const char* path = getenv("TARVIK_SIM_INPOUT_SCRIPT");
  if (!path || !path[0]) return;
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    char word[64], arg[64], arg2[64];
    int n = sscanf(line, "%63s %63s %63s", word, arg, arg2);
    if (n <= 0) continue;
    if (!strcmp(word, "port") && n >= 2)
      base_port = (int)strtol(arg, NULL, 0) & 0xffff;
    else if (!strcmp(word, "echo_pin") && n >= 2)
      echo_pin = atoi(arg);
    else if (!strcmp(word, "txkd"))
      units[7].bits = 5;
    else if (!strcmp(word, "handkey") && n >= 2)
      hand_key_down = !strcmp(arg, "down");
    else if (!strcmp(word, "times"))
      log_times = 1;
    else if (!strcmp(word, "lag") && n >= 3) {
      int address = (int)strtol(arg, NULL, 0);
      for (int i = 0; i < 8; i++)
        if (address == (1 << i)) units[i].lag = strcmp(arg2, "never") ? atoi(arg2) : -1;
    }
  }
  fclose(f);
}

static void ensure_loaded(void)
{
  if (!loaded) load_script();
}

static int pin_of_control(int bit) { return (port_value[(base_port + 2) & 0xffff] & bit) ? 0 : 1; }

#ifndef SIM_WITHOUT_OUT32
static void write_data(int value)
{
  for (int i = 0; i < 8; i++) {
    struct sim_unit* u = &units[i];
    int line = (value >> i) & 1;
    if (line && !u->line) u->clocked = 0;
    if (!line && u->line && !u->clocked) {
      char text[64];
      snprintf(text, sizeof text, "latch %d %u", 1 << i, u->sr);
      sim_log(text);
    }
    u->line = line;
  }
}

static void write_control(int old_value, int value)
{
  int new_pin14 = (value & 2) ? 0 : 1;
  if (new_pin14 != pin14) {
    char text[32];
    snprintf(text, sizeof text, "pin14 %d", new_pin14);
    sim_log(text);
    pin14 = new_pin14;
  }
  int old_pin1 = (old_value & 1) ? 0 : 1;
  int new_pin1 = (value & 1) ? 0 : 1;
  if (old_pin1 || !new_pin1) return;
  int pin17 = (value & 8) ? 0 : 1;
  for (int i = 0; i < 8; i++) {
    struct sim_unit* u = &units[i];
    u->sr = ((u->sr >> 1) | ((unsigned)pin17 << (u->bits - 1))) & ((1u << u->bits) - 1);
    u->reads = 0;
    if (u->line) u->clocked = 1;
  }
}

#endif

/* The level of the echo pin: the addressed unit's answer, high when no
   unit drives it. */
static int echo_level(void)
{
  int pin17 = pin_of_control(8);
  int level = 1;
  for (int i = 0; i < 8; i++) {
    struct sim_unit* u = &units[i];
    if (!u->line) continue;
    u->reads++;
    int right = u->lag >= 0 && u->reads > u->lag;
    level = right ? !pin17 : pin17;
  }
  return level;
}

static int read_status(void)
{
  int pins[5] = {1, 1, 1, 1, 1}; /* pins 15, 13, 12, 10, 11 */
  int echo = echo_level();
  switch (echo_pin) {
    case 15: pins[0] = echo; break;
    case 13: pins[1] = echo; break;
    case 12: pins[2] = echo; break;
    case 10: pins[3] = echo; break;
    case 11: pins[4] = echo; break;
    default: break;
  }
  if (hand_key_down) pins[1] = 0;
  return (pins[0] << 3) | (pins[1] << 4) | (pins[2] << 5) | (pins[3] << 6) | ((!pins[4]) << 7);
}

short Inp32(short port)
{
  pthread_mutex_lock(&sim_lock);
  ensure_loaded();
  int p = (unsigned short)port;
  int v = p == ((base_port + 1) & 0xffff) ? read_status() : port_value[p];
  pthread_mutex_unlock(&sim_lock);
  return (short)v;
}

#ifndef SIM_WITHOUT_OUT32
void Out32(short port, short value)
{
  pthread_mutex_lock(&sim_lock);
  ensure_loaded();
  int p = (unsigned short)port;
  int v = value & 0xff;
  int old = port_value[p];
  port_value[p] = (unsigned char)v;
  if (p == base_port) write_data(v);
  if (p == ((base_port + 2) & 0xffff)) write_control(old, v);
  pthread_mutex_unlock(&sim_lock);
}
#endif

void sim_inpout_reset(void)
{
  pthread_mutex_lock(&sim_lock);
  load_script();
  pthread_mutex_unlock(&sim_lock);
}

/* The entries have the types the program binds. */
static inp32_entry const check_inp32 __attribute__((unused)) = Inp32;
#ifndef SIM_WITHOUT_OUT32
static out32_entry const check_out32 __attribute__((unused)) = Out32;
#endif
