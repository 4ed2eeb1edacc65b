/* A Perseus receiver library for the tests.

   StartAsyncInput starts a thread that calls the callback with transfers
   of the size asked for, at the rate of the loaded bitstream (80 MHz over
   its decimation): 6-byte samples, I then Q, 24 bits each, least
   significant byte first, carrying I = A cos(2 pi f n / rate),
   Q = A sin(2 pi f n / rate), A = 1000000, with n the sample number since
   the start. StopAsyncInput returns after the last callback.

   The script (file named by TARVIK_SIM_PERSEUS_SCRIPT), one command a line:
     not_detected          Open returns 0
     dll_version_zero      GetDLLVersion returns 0
     no_friendly_name      GetFriendlyDeviceName returns none
     no_name               GetDeviceName returns none
     firmware <r>          FirmwareDownload returns r (default 0)
     fpga <r>              FpgaConfig returns r (default 0)
     async_fail            StartAsyncInput returns 0
     overload              every transfer's last sample has the overload bit
     stall_after <n>       no callbacks after n transfers
     tone <hz>             f (default 1000)
     fm <deviation> <hz>   the tone frequency modulated: f + deviation
                           cos(2 pi fm n / rate)
   The log (file named by TARVIK_SIM_PERSEUS_LOG): "open", "close",
   "firmware", "fpga <name>", "attenuator <v>", "preselector <i>",
   "sio <flags> <word>", "start <size>", "stop". */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/device_entries.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int not_detected, dll_zero, no_friendly, no_name, async_fail, overload;
static int firmware_result, fpga_result, stall_after = -1;
static double tone_hz = 1000;
static double fm_deviation = 0, fm_hz = 0;
static double rate = 48000;

static pthread_t input_thread;
static int input_running = 0;
static volatile int input_stop = 0;
static int transfer_size = 0;
static perseus_data_callback_entry callback = NULL;

static void sim_log(const char* text)
{
  const char* path = getenv("TARVIK_SIM_PERSEUS_LOG");
  if (!path || !path[0]) return;
  pthread_mutex_lock(&lock);
  FILE* f = fopen(path, "a");
  if (f) {
    fprintf(f, "%s\n", text);
    fclose(f);
  }
  pthread_mutex_unlock(&lock);
}

static void load_script(void)
{
  not_detected = dll_zero = no_friendly = no_name = async_fail = overload = 0;
  firmware_result = fpga_result = 0;
  stall_after = -1;
  tone_hz = 1000;
  fm_deviation = fm_hz = 0;
  const char* path = getenv("TARVIK_SIM_PERSEUS_SCRIPT");
  FILE* f = path && path[0] ? fopen(path, "r") : NULL;
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    char w[64], a[64], b[64];
    int n = sscanf(line, "%63s %63s %63s", w, a, b);
    if (n <= 0) continue;
    if (!strcmp(w, "not_detected"))
      not_detected = 1;
    else if (!strcmp(w, "dll_version_zero"))
      dll_zero = 1;
    else if (!strcmp(w, "no_friendly_name"))
      no_friendly = 1;
    else if (!strcmp(w, "no_name"))
      no_name = 1;
    else if (!strcmp(w, "firmware") && n >= 2)
      firmware_result = atoi(a);
    else if (!strcmp(w, "fpga") && n >= 2)
      fpga_result = atoi(a);
    else if (!strcmp(w, "async_fail"))
      async_fail = 1;
    else if (!strcmp(w, "overload"))
      overload = 1;
    else if (!strcmp(w, "stall_after") && n >= 2)
      stall_after = atoi(a);
    else if (!strcmp(w, "tone") && n >= 2)
      tone_hz = atof(a);
    else if (!strcmp(w, "fm") && n >= 3) {
      fm_deviation = atof(a);
      fm_hz = atof(b);
    }
  }
  fclose(f);
}

int GetDLLVersion(void)
{
  load_script();
  return dll_zero ? 0 : 0x00040001;
}

int Open(void)
{
  load_script();
  sim_log("open");
  return not_detected ? 0 : 1;
}

int Close(void)
{
  sim_log("close");
  return 1;
}

const char* GetDeviceName(void) { return no_name ? NULL : "Perseus"; }
const char* GetFriendlyDeviceName(void) { return no_friendly ? NULL : "Microtelecom Perseus"; }

int EepromRead(uint8_t* buffer, int address, int length)
{
  static const uint8_t eeprom[12] = {0x39, 0x30, 0, 0, 2, 1, 0x53, 0x51, 0xa1, 0xb2, 0xc3, 0xd4};
  if (address != 8 || length > 12 || length < 0) return 0;
  memcpy(buffer, eeprom, (size_t)length);
  return 1;
}

int FirmwareDownload(void)
{
  sim_log("firmware");
  return firmware_result;
}

int FpgaConfig(const char* name, const uint8_t* record)
{
  static const struct {
    const char* name;
    double decimation;
  } rates[] = {{"perseus48k24v31", 1666.6666667},
               {"perseus95k24v31", 840},
               {"perseus96k24v31", 833.33333333},
               {"perseus125k24v21", 640},
               {"perseus192k24v31", 416.66666667},
               {"perseus250k24v21", 320},
               {"perseus500k24v21", 160},
               {"perseus1m24v21", 80},
               {"perseus2m24v21", 40}};
  char text[96];
  snprintf(text, sizeof text, "fpga %s", name ? name : "(none)");
  sim_log(text);
  (void)record;
  for (unsigned i = 0; i < sizeof rates / sizeof rates[0]; i++)
    if (name && !strcmp(name, rates[i].name)) rate = 80e6 / rates[i].decimation;
  return fpga_result;
}

int SetAttenuator(int value)
{
  char text[48];
  snprintf(text, sizeof text, "attenuator %d", value);
  sim_log(text);
  return 1;
}

int SetPreselector(int index)
{
  char text[48];
  snprintf(text, sizeof text, "preselector %d", index);
  sim_log(text);
  return 1;
}

#ifndef SIM_WITHOUT_SIO
int Sio(const uint8_t* block, int bytes)
{
  if (!block || bytes < 5) return 0;
  char text[64];
  unsigned word = block[1] | (block[2] << 8) | (block[3] << 16) | ((unsigned)block[4] << 24);
  snprintf(text, sizeof text, "sio %d %u", block[0], word);
  sim_log(text);
  return 1;
}
#endif

static void put24(uint8_t* p, long v)
{
  p[0] = (uint8_t)(v & 255);
  p[1] = (uint8_t)((v >> 8) & 255);
  p[2] = (uint8_t)((v >> 16) & 255);
}

static void* input_loop(void* arg)
{
  (void)arg;
  uint8_t* buffer = malloc((size_t)transfer_size);
  long long n = 0;
  int transfers = 0;
  double ph = 0; /* the phase, summed sample by sample for the FM */
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  int samples = transfer_size / 6;
  double period = samples / rate;
  while (!input_stop) {
    double t = next.tv_sec + next.tv_nsec * 1e-9 + period;
    next.tv_sec = (time_t)t;
    next.tv_nsec = (long)((t - (double)next.tv_sec) * 1e9);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    if (input_stop) break;
    if (stall_after >= 0 && transfers >= stall_after) continue;
    for (int s = 0; s < samples; s++) {
      double f = tone_hz + fm_deviation * cos(2 * M_PI * fm_hz * (double)n / rate);
      put24(buffer + 6 * s, lround(1000000 * cos(ph)));
      put24(buffer + 6 * s + 3, lround(1000000 * sin(ph)));
      ph = fmod(ph + 2 * M_PI * f / rate, 2 * M_PI);
      n++;
    }
    if (overload && samples > 0) buffer[6 * (samples - 1)] |= 1;
    callback(buffer, transfer_size);
    transfers++;
  }
  free(buffer);
  return NULL;
}

int StartAsyncInput(int size, perseus_data_callback_entry cb, void* context)
{
  (void)context;
  char text[48];
  snprintf(text, sizeof text, "start %d", size);
  sim_log(text);
  if (async_fail || input_running || size < 6 || !cb) return 0;
  transfer_size = size;
  callback = cb;
  input_stop = 0;
  if (pthread_create(&input_thread, NULL, input_loop, NULL) != 0) return 0;
  input_running = 1;
  return 1;
}

int StopAsyncInput(void)
{
  if (input_running) {
    input_stop = 1;
    pthread_join(input_thread, NULL);
    input_running = 0;
  }
  sim_log("stop");
  return 1;
}

/* The entries have the types the program binds. */
static perseus_dll_version_entry const c1 __attribute__((unused)) = GetDLLVersion;
static perseus_open_entry const c2 __attribute__((unused)) = Open;
static perseus_close_entry const c3 __attribute__((unused)) = Close;
static perseus_name_entry const c4 __attribute__((unused)) = GetDeviceName;
static perseus_eeprom_read_entry const c5 __attribute__((unused)) = EepromRead;
static perseus_firmware_download_entry const c6 __attribute__((unused)) = FirmwareDownload;
static perseus_fpga_config_entry const c7 __attribute__((unused)) = FpgaConfig;
static perseus_set_attenuator_entry const c8 __attribute__((unused)) = SetAttenuator;
static perseus_set_preselector_entry const c9 __attribute__((unused)) = SetPreselector;
#ifndef SIM_WITHOUT_SIO
static perseus_sio_entry const c10 __attribute__((unused)) = Sio;
#endif
static perseus_start_async_entry const c11 __attribute__((unused)) = StartAsyncInput;
static perseus_stop_async_entry const c12 __attribute__((unused)) = StopAsyncInput;
