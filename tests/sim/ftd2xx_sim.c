/* A USB serial library with an SDR-14 or SDR-IQ behind it, for the tests.

   The receiver speaks the control protocol: little-endian messages whose
   16-bit header holds the length (low 13 bits, the header included) and
   the type (top 3 bits); data blocks are 00 80 and 8192 bytes, 2048 int16
   I/Q pairs. Requests for name, serial and versions are answered, stop,
   frequency and gain are acknowledged, register writes are kept. After
   start, blocks come at K x 1e6 / (M_CIC2 x M_CIC5 x M_RCF) samples/s from
   the written registers (K the nominal clock), carrying the tone
   I = A cos(2 pi f n / rate), Q = A sin(2 pi f n / rate), with n the
   sample number since start.

   The script (file named by TARVIK_SIM_FTD2XX_SCRIPT), one command a line:
     device <SDR-14|SDR-IQ>   the receiver (default SDR-14)
     name <text>              the name it reports (default the device)
     tone <hz>                f (default 1000)
     amplitude <a>            A (default 10000)
     tone2 <hz> <amplitude>   a second tone of that amplitude added
     am <depth> <hz>          the first tone's amplitude modulated,
                              A (1 + depth cos(2 pi fm n / rate))
     step_when <path> <dB>    once the file exists, every amplitude changed
                              by dB
     split                    reads return random parts of what is there
     read_error_after <n>     after n data blocks every read fails
     bad_length_after <n> <l> after n data blocks a header of length l
     stall_after <n>          after n data blocks nothing more comes
     long_header_in_reply     the first name reply is preceded by a header
                              above 79 and 8192 bytes
     stop_silent              a stop after start is never answered
     close_slow               a close returns 200 ms after it has woken
                              the reads waiting in the library
   The log (file named by TARVIK_SIM_FTD2XX_LOG): "open <description>",
   "msg <hex bytes>" for every message received, in order, "close". */
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/device_entries.h"

#define QUEUE_SIZE (1 << 20)

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake;
static int wake_ready = 0;

static char device[64] = "SDR-14";
static char reported_name[64] = "SDR-14";
static double tone_hz = 1000, tone_amplitude = 10000;
static double tone2_hz = 0, tone2_amplitude = 0;
static double am_depth = 0, am_hz = 0;
static char step_path[256];
static double step_db = 0;
static int stepped = 0;
static int split = 0;
static int read_error_after = -1;
static int bad_length_after = -1, bad_length = 0;
static int stall_after = -1;
static int long_header_in_reply = 0;
static int stop_silent = 0;
static int close_slow = 0;

static int device_open = 0;
static int device_token;
static unsigned read_timeout_ms = 300;
static unsigned write_timeout_ms __attribute__((unused)) = 300;
static unsigned char in_msg[256];
static int in_len = 0;
static unsigned char queue[QUEUE_SIZE];
static int q_head = 0, q_tail = 0;
static int streaming = 0;
static int started_once = 0;
static double next_block = 0;
static double rate = 0;
static long long sample_no = 0;
static int blocks_sent = 0;
static int registers[0x400];
static unsigned seed = 12345;

static double now_s(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

static void sim_log(const char* text)
{
  const char* path = getenv("TARVIK_SIM_FTD2XX_LOG");
  if (!path || !path[0]) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", text);
  fclose(f);
}

static void init_once(void)
{
  if (wake_ready) return;
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&wake, &a);

  wake_ready = 1;
}

static void load_script(void)
{
  strcpy(device, "SDR-14");
  reported_name[0] = 0;
  tone_hz = 1000;
  tone_amplitude = 10000;
  tone2_hz = tone2_amplitude = am_depth = am_hz = step_db = 0;
  step_path[0] = 0;
  stepped = 0;
  split = 0;
  read_error_after = bad_length_after = stall_after = -1;
  long_header_in_reply = stop_silent = close_slow = 0;
  const char* path = getenv("TARVIK_SIM_FTD2XX_SCRIPT");
  FILE* f = path && path[0] ? fopen(path, "r") : NULL;
  if (f) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      char w[64], a[256], b[64];
      int n = sscanf(line, "%63s %255s %63s", w, a, b);
      if (n <= 0) continue;
      if (!strcmp(w, "device") && n >= 2)
        snprintf(device, sizeof device, "%.63s", a);
      else if (!strcmp(w, "name") && n >= 2)
        snprintf(reported_name, sizeof reported_name, "%.63s", a);
      else if (!strcmp(w, "tone") && n >= 2)
        tone_hz = atof(a);
      else if (!strcmp(w, "amplitude") && n >= 2)
        tone_amplitude = atof(a);
      else if (!strcmp(w, "tone2") && n >= 3) {
        tone2_hz = atof(a);
        tone2_amplitude = atof(b);
      } else if (!strcmp(w, "am") && n >= 3) {
        am_depth = atof(a);
        am_hz = atof(b);
      } else if (!strcmp(w, "step_when") && n >= 3) {
        snprintf(step_path, sizeof step_path, "%s", a);
        step_db = atof(b);
      } else if (!strcmp(w, "split"))
        split = 1;
      else if (!strcmp(w, "read_error_after") && n >= 2)
        read_error_after = atoi(a);
      else if (!strcmp(w, "bad_length_after") && n >= 3) {
        bad_length_after = atoi(a);
        bad_length = atoi(b);
      } else if (!strcmp(w, "stall_after") && n >= 2)
        stall_after = atoi(a);
      else if (!strcmp(w, "long_header_in_reply"))
        long_header_in_reply = 1;
      else if (!strcmp(w, "stop_silent"))
        stop_silent = 1;
      else if (!strcmp(w, "close_slow"))
        close_slow = 1;
    }
    fclose(f);
  }
  if (!reported_name[0]) snprintf(reported_name, sizeof reported_name, "%s", device);
}

static int queued(void) { return q_tail - q_head; }

static void put_bytes(const unsigned char* b, int n)
{
  if (q_head > 0 && q_tail + n > QUEUE_SIZE) {
    memmove(queue, queue + q_head, (size_t)queued());
    q_tail -= q_head;
    q_head = 0;
  }
  if (q_tail + n > QUEUE_SIZE) return;
  memcpy(queue + q_tail, b, (size_t)n);
  q_tail += n;
  pthread_cond_broadcast(&wake);
}

static void put_reply(int item, const unsigned char* params, int n)
{
  unsigned char m[80];
  int len = 4 + n;
  m[0] = (unsigned char)len;
  m[1] = 0;
  m[2] = (unsigned char)(item & 255);
  m[3] = (unsigned char)(item >> 8);
  memcpy(m + 4, params, (size_t)n);
  put_bytes(m, len);
}

static void put_data_block(void)
{
  static unsigned char b[8194];
  b[0] = 0x00;
  b[1] = 0x80;
  if (step_path[0] && !stepped) stepped = access(step_path, F_OK) == 0;
  for (int i = 0; i < 2048; i++) {
    double r = rate > 0 ? rate : 1, t = (double)sample_no / r;
    double ph = 2 * M_PI * tone_hz * t, ph2 = 2 * M_PI * tone2_hz * t;
    double a = tone_amplitude * (1 + am_depth * cos(2 * M_PI * am_hz * t));
    double k = stepped ? pow(10, step_db / 20) : 1;
    double vi = k * (a * cos(ph) + tone2_amplitude * cos(ph2));
    double vq = k * (a * sin(ph) + tone2_amplitude * sin(ph2));
    short re = (short)lround(vi), im = (short)lround(vq);
    b[2 + 4 * i] = (unsigned char)(re & 255);
    b[3 + 4 * i] = (unsigned char)((re >> 8) & 255);
    b[4 + 4 * i] = (unsigned char)(im & 255);
    b[5 + 4 * i] = (unsigned char)((im >> 8) & 255);
    sample_no++;
  }
  put_bytes(b, sizeof b);
  blocks_sent++;
  if (blocks_sent == bad_length_after) {
    unsigned char h[2] = {(unsigned char)bad_length, 0};
    put_bytes(h, 2);
  }
}

static void put_skipped_block(int header)
{
  static unsigned char b[8194];
  b[0] = (unsigned char)(header & 255);
  b[1] = (unsigned char)(header >> 8);
  put_bytes(b, sizeof b);
}

static int stalled(void) { return stall_after >= 0 && blocks_sent >= stall_after; }

/* Data blocks that are due by now. */
static void make_due_blocks(void)
{
  if (!streaming || rate <= 0) return;
  double t = now_s();
  int made = 0;
  while (t >= next_block && made < 4 && !stalled() && queued() < QUEUE_SIZE / 2) {
    put_data_block();
    next_block += 2048.0 / rate;
    made++;
  }
  if (t > next_block + 0.5) next_block = t;
}

static void handle_message(const unsigned char* m, int len)
{
  char text[600];
  int p = snprintf(text, sizeof text, "msg");
  for (int i = 0; i < len && p < (int)sizeof text - 4; i++)
    p += snprintf(text + p, sizeof text - (size_t)p, " %02x", m[i]);
  sim_log(text);
  int type = m[1] >> 5;
  int item = len >= 4 ? m[2] | (m[3] << 8) : -1;
  if (type == 5 && len == 9) {
    int reg = m[2] | (m[3] << 8);
    int value = (int)(m[4] | (m[5] << 8) | (m[6] << 16) | ((unsigned)m[7] << 24));
    if (reg >= 0 && reg < 0x400) registers[reg] = value;
    return;
  }
  if (type == 3) return; /* keep-alive */
  if (stalled()) return;
  if (type == 1 && item == 1) {
    if (long_header_in_reply) {
      long_header_in_reply = 0;
      put_skipped_block(0x2100);
    }
    put_reply(1, (const unsigned char*)reported_name, (int)strlen(reported_name) + 1);
  } else if (type == 1 && item == 2) {
    put_reply(2, (const unsigned char*)"SIM00042", 9);
  } else if (type == 1 && item == 3) {
    unsigned char v = 103;
    put_reply(3, &v, 1);
  } else if (type == 1 && item == 4) {
    unsigned char v = len >= 5 && m[4] ? 27 : 9;
    put_reply(4, &v, 1);
  } else if (type == 0 && item == 0x18 && len == 8) {
    if (m[5] == 2) {
      double d = (double)(registers[0x306] + 1) * (registers[0x308] + 1) * (registers[0x30a] + 1);
      rate = d > 0 ? 66.66666666e6 / d : 0;
      streaming = 1;
      started_once = 1;
      sample_no = 0;
      next_block = now_s();
      unsigned char a = 2;
      put_reply(0x18, &a, 1);
    } else {
      int was = streaming;
      streaming = 0;
      if (was && stop_silent) return;
      if (was) {
        put_data_block();
        put_data_block();
      }
      unsigned char a = 1;
      put_reply(0x18, &a, 1);
    }
  } else if (type == 0 && item == 0x20) {
    unsigned char a = 0;
    put_reply(0x20, &a, 1);
  } else if (type == 0 && item == 0x38) {
    unsigned char a = len >= 5 ? m[4] : 0;
    put_reply(0x38, &a, 1);
  }
}

ft_status FT_OpenEx(void* arg, uint32_t flags, ft_handle* handle)
{
  pthread_mutex_lock(&lock);
  init_once();
  load_script();
  ft_status s = 2;
  if (flags == FT_OPEN_BY_DESCRIPTION && arg && !strcmp((const char*)arg, device) && !device_open) {
    device_open = 1;
    in_len = 0;
    q_head = q_tail = 0;
    streaming = started_once = 0;
    blocks_sent = 0;
    memset(registers, 0, sizeof registers);
    *handle = &device_token;
    char text[80];
    snprintf(text, sizeof text, "open %s", (const char*)arg);
    sim_log(text);
    s = FT_STATUS_OK;
  }
  pthread_mutex_unlock(&lock);
  return s;
}

ft_status FT_Close(ft_handle handle)
{
  pthread_mutex_lock(&lock);
  ft_status s = 1;
  if (handle == &device_token && device_open) {
    device_open = 0;
    streaming = 0;
    sim_log("close");
    pthread_cond_broadcast(&wake);
    s = FT_STATUS_OK;
  }
  int slow = close_slow;
  pthread_mutex_unlock(&lock);
  if (slow) {
    struct timespec pause = {0, 200000000};
    nanosleep(&pause, NULL);
  }
  return s;
}

#ifndef SIM_WITHOUT_SETTIMEOUTS
ft_status FT_SetTimeouts(ft_handle handle, uint32_t read_ms, uint32_t write_ms)
{
  pthread_mutex_lock(&lock);
  ft_status s = 1;
  if (handle == &device_token && device_open) {
    read_timeout_ms = read_ms;
    write_timeout_ms = write_ms;
    s = FT_STATUS_OK;
  }
  pthread_mutex_unlock(&lock);
  return s;
}
#endif

ft_status FT_Write(ft_handle handle, void* buffer, uint32_t bytes, uint32_t* done)
{
  pthread_mutex_lock(&lock);
  *done = 0;
  if (handle != &device_token || !device_open) {
    pthread_mutex_unlock(&lock);
    return 1;
  }
  const unsigned char* b = buffer;
  for (uint32_t i = 0; i < bytes; i++) {
    if (in_len < (int)sizeof in_msg) in_msg[in_len++] = b[i];
    if (in_len >= 2) {
      int len = (in_msg[0] | (in_msg[1] << 8)) & 0x1fff;
      if (len < 2) len = 2;
      if (in_len >= len) {
        handle_message(in_msg, len);
        in_len = 0;
      }
    }
  }
  *done = bytes;
  pthread_mutex_unlock(&lock);
  return FT_STATUS_OK;
}

ft_status FT_Read(ft_handle handle, void* buffer, uint32_t bytes, uint32_t* done)
{
  pthread_mutex_lock(&lock);
  *done = 0;
  if (handle != &device_token || !device_open) {
    pthread_mutex_unlock(&lock);
    return 1;
  }
  double deadline = now_s() + read_timeout_ms * 1e-3;
  for (;;) {
    if (!device_open || (read_error_after >= 0 && blocks_sent >= read_error_after && started_once)) {
      pthread_mutex_unlock(&lock);
      return 4;
    }
    make_due_blocks();
    if (queued() > 0 || bytes == 0) break;
    double t = now_s();
    if (t >= deadline) break;
    double until = deadline;
    if (streaming && !stalled() && next_block < until) until = next_block;
    if (until <= t) continue;
    struct timespec ts;
    ts.tv_sec = (time_t)until;
    ts.tv_nsec = (long)((until - (double)ts.tv_sec) * 1e9);
    pthread_cond_timedwait(&wake, &lock, &ts);
  }
  int n = queued() < (int)bytes ? queued() : (int)bytes;
  if (split && n > 1) n = 1 + (int)(rand_r(&seed) % (unsigned)n);
  memcpy(buffer, queue + q_head, (size_t)n);
  q_head += n;
  *done = (uint32_t)n;
  pthread_mutex_unlock(&lock);
  return FT_STATUS_OK;
}

/* The entries have the types the program binds. */
static ft_open_ex_entry const check_open __attribute__((unused)) = FT_OpenEx;
static ft_read_entry const check_read __attribute__((unused)) = FT_Read;
static ft_write_entry const check_write __attribute__((unused)) = FT_Write;
static ft_close_entry const check_close __attribute__((unused)) = FT_Close;
