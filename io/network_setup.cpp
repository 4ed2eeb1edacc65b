// The network settings file, the address files and the set-up dialogue.
#include "io/network_setup.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/key_codes.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "platform/dynlib.h"
#include "platform/net_socket.h"

// Keeps the network settings in netpar, loads and saves them as a table of twelve keys, and lets
// the operator change them in a text dialogue. toggle_network_streams rereads the file before it
// switches streams on in ui.network_flag, and opens network_setup when the file is refused, the
// mask is 0 or nothing is enabled. The dialogue edits netpar in place and runs
// apply_network_choice_rules after a change, so that the record written on exit passes
// check_network_parameters when it is read again. The address texts are derived from the groups or
// the address files and are not saved with the record.
network_parameters netpar;
char net_send_address[net_address_size] = "239.255.0.00";
char net_receive_address[net_address_size] = "239.255.0.00";

// Pairs key i with the i-th 32-bit member of the record, so the key list must stay in member
// order: i = 2 gives "port" and the address of p->port.
static const parameter_entry network_key_table(int i, network_parameters* p)
{
  static const char* const keys[12] = {"send group",  "receive group", "port",          "send_raw",
                                       "send_fft1",   "send_fft2",     "send_timf2",    "send_baseb",
                                       "receive_raw", "receive_fft1",  "receive_baseb", "check"};
  return parameter_entry{keys[i], parameter_int, reinterpret_cast<int32_t*>(p) + i};
}

// The entries point into *p, so the same table serves for parsing into a local copy and for
// writing netpar.
static void network_table(network_parameters* p, parameter_entry* table)
{
  for (int i = 0; i < 12; i++) table[i] = network_key_table(i, p);
}

void set_default_network_parameters(network_parameters* p)
{
  // The assignment below replaces the whole record, so send_baseb is taken out first and put back
  // in its place.
  int32_t baseband = p->send_baseb;
  *p = network_parameters{0, 0,        net_min_port,        0, 0, 0,
                          0, baseband, network_raw16_input, 0, 0, network_check_stamp};
}

int check_network_parameters(const network_parameters* p)
{
  if (p->send_group < -1 || p->send_group > 15) return 0;
  if (p->receive_group < -1 || p->receive_group > 15) return 0;
  if (p->port < net_min_port || p->port > net_max_port) return 0;
  // A mask of three bits, so 0 to 7 covers every combination of the raw streams.
  if (p->send_raw < 0 || p->send_raw > 7) return 0;
  if (p->send_fft1 != 0 && p->send_fft1 != network_fft1_send) return 0;
  if (p->send_fft2 != 0 && p->send_fft2 != network_fft2_send) return 0;
  if (p->send_timf2 != 0 && p->send_timf2 != network_timf2_send) return 0;
  // Unlike send_raw this is a choice of one: 65536 + 131072 would be refused.
  if (p->receive_raw != 0 && p->receive_raw != network_raw16_input && p->receive_raw != network_raw18_input &&
      p->receive_raw != network_raw24_input)
    return 0;
  if (p->receive_fft1 != 0 && p->receive_fft1 != network_fft1_input) return 0;
  if (p->receive_baseb != 0 && p->receive_baseb != network_baseband_input) return 0;
  if (p->check != network_check_stamp) return 0;
  // At most one receive format; sending raw excludes receiving, sending
  // FFT1 excludes receiving FFT1.
  if (p->receive_raw != 0 && (p->receive_fft1 != 0 || p->receive_baseb != 0)) return 0;
  if (p->receive_baseb != 0 && p->receive_fft1 != 0) return 0;
  if (p->send_raw != 0 && (p->receive_raw != 0 || p->receive_fft1 != 0 || p->receive_baseb != 0)) return 0;
  if (p->send_fft1 != 0 && p->receive_fft1 != 0) return 0;
  return 1;
}

int parse_network_parameters(const char* data, int length, network_parameters* p)
{
  // The table points into a copy, so *p takes the file's values only as a whole, after both the
  // parse and the rules have passed. Starting from *p gives send_baseb a defined value if the
  // parse stops before reaching it.
  network_parameters n = *p;
  parameter_entry table[12];
  network_table(&n, table);
  if (parse_parameter_table(data, length, table, 12, nullptr) == parameter_read_ok &&
      check_network_parameters(&n)) {
    *p = n;
    return 1;
  }
  // The stored baseband setting survives the defaults as it was read.
  p->send_baseb = n.send_baseb;
  // Has to follow the assignment above, because the defaults keep the send_baseb that *p holds at
  // this moment.
  set_default_network_parameters(p);
  return 0;
}

// A file that cannot be opened, cannot be read or is refused gives 0 in each case, and netpar then
// holds the defaults.
int read_network_parameters()
{
  FILE* f = fopen(network_parameter_file_name, "rb");
  if (f == nullptr) {
    set_default_network_parameters(&netpar);
    return 0;
  }
  static char buffer[parameter_buffer_size];
  int length = read_parameter_text(f, buffer);
  if (length < 0) {
    set_default_network_parameters(&netpar);
    return 0;
  }
  return parse_network_parameters(buffer, length, &netpar);
}

int write_network_parameters()
{
  parameter_entry table[12];
  network_table(&netpar, table);
  if (write_parameter_file(network_parameter_file_name, table, 12) != parameter_write_ok) {
    tvkerr(1029);
    return 0;
  }
  return 1;
}

int parse_net_address_text(const char* data, int length, char* address)
{
  if (length <= 6) return 0;
  if (!isdigit(static_cast<unsigned char>(data[0])) && data[0] != '.') return 0;
  for (int i = 0; i < 7; i++)
    if (!isdigit(static_cast<unsigned char>(data[i])) && data[i] != '.') return 0;
  int n = 0;
  int dots = 0;
  // Stops at 19 characters, which leaves room for the terminating zero.
  while (n < length && n < net_address_size - 1) {
    char c = data[n];
    if (c == '.') {
      if (++dots == 4) break;
    } else if (!isdigit(static_cast<unsigned char>(c))) {
      break;
    }
    n++;
  }
  memcpy(address, data, size_t(n));
  address[n] = 0;
  return 1;
}

// Takes over the whole screen and blocks until a key is pressed.
static void show_address_file_failure(const char* file_name)
{
  char folder[512];
  if (os_working_folder(folder, sizeof folder) < 0) folder[0] = 0;
  char line[700];
  screen_clear();
  snprintf(line, sizeof line, "Could not read file %s%c%s", folder, '/', file_name);
  show_text_at_cell(10, 10, line);
  snprintf(line, sizeof line, "Create %s with a text editor.", file_name);
  show_text_at_cell(10, 11, line);
  show_text_at_cell(10, 12, "One line only. Format:  10.0.0.35");
  snprintf(line, sizeof line, "Without the file Tarvik will use %s", net_default_address);
  show_text_at_cell(10, 14, line);
  show_text_at_cell(20, 16, "Press any key");
  await_keyboard();
  screen_clear();
}

void read_net_address_file(char* address, int group, int show_errors, const char* file_name)
{
  // The default goes in first, so that every failure further down leaves a complete address in the
  // buffer.
  snprintf(address, net_address_size, "%s", net_default_address);
  if (group >= 0) {
    // Groups are 0..15: two digits at most, from the eleventh character on.
    int g = group > 99 ? 99 : group;
    // The first ten characters, "239.255.0.", stay and the number replaces the "00": group 7 gives
    // 239.255.0.7.
    snprintf(address + 10, net_address_size - 10, "%d", g);
    return;
  }
  FILE* f = fopen(file_name, "rb");
  if (f == nullptr) {
    char other[256];
    snprintf(other, sizeof other, "%s.txt", file_name);
    f = fopen(other, "rb");
  }
  char data[net_address_size];
  int length = 0;
  if (f != nullptr) {
    // At most 20 bytes are read and no terminator is added, so the parser is given the length.
    length = int(fread(data, 1, sizeof data, f));
    fclose(f);
  }
  char parsed[net_address_size];
  uint32_t binary = 0;
  // The parser screens the characters and os_parse_ipv4 decides whether they form an address. The
  // converted value is not used; the text is copied once both have accepted it.
  if (f != nullptr && parse_net_address_text(data, length, parsed) && os_parse_ipv4(parsed, &binary)) {
    memcpy(address, parsed, net_address_size);
    return;
  }
  if (show_errors) show_address_file_failure(file_name);
}

void read_net_addresses(int show_errors)
{
  read_net_address_file(net_send_address, netpar.send_group, show_errors, net_send_address_file_name);
  read_net_address_file(net_receive_address, netpar.receive_group, show_errors,
                        net_receive_address_file_name);
}

int edit_net_address(int* row, const char* which)
{
  int r = *row;
  char line[120];
  snprintf(line, sizeof line, "Default address is %s to", net_default_address);
  show_text_at_cell(10, r, line);
  char last[net_address_size];
  snprintf(last, sizeof last, "%s", net_default_address);
  size_t n = strlen(last);
  last[n - 2] = '1';
  last[n - 1] = '5';
  show_text_at_cell(45, r, last);
  // Anything but exactly "SEND" selects the receive file.
  const char* file = strcmp(which, "SEND") == 0 ? net_send_address_file_name : net_receive_address_file_name;
  snprintf(line, sizeof line, "Set new %s address -1 to read from file %s", which, file);
  show_text_at_cell(10, r + 1, line);
  show_text_at_cell(10, r + 2, "or (0 to 15) to use default =>");
  *row = r + 2;
  // The prompt starts in column 10 and is 30 characters long, so the entry field at column 40
  // follows it directly.
  return enter_integer(40, r + 2, 2, -1, 15);
}

// Menu line n stands on screen row n + 4.
void show_raw_send_line(int bit, int bits, int line)
{
  char text[80];
  snprintf(text, sizeof text, "%2d: Send raw data (%d bit) ", line, bits);
  show_text_at_cell(1, line + 4, text);
  int column = 1 + int(strlen(text));
  if (netpar.send_raw & bit) {
    set_text_color(14);
    snprintf(text, sizeof text, "ON  (port=%d)", netpar.port + line - 4);
  } else {
    set_text_color(7);
    snprintf(text, sizeof text, "OFF");
  }
  show_text_at_cell(column, line + 4, text);
  set_text_color(7);
}

static void show_on_off(int on, int column, int row, int port)
{
  char text[40];
  if (on) {
    set_text_color(14);
    snprintf(text, sizeof text, "ON  (port=%d)", port);
  } else {
    set_text_color(7);
    snprintf(text, sizeof text, "OFF");
  }
  show_text_at_cell(column, row, text);
  // Back to the plain colour, so that text drawn afterwards does not inherit the highlight.
  set_text_color(7);
}

void show_fft_send_line(int value, int fft, int line)
{
  char text[80];
  snprintf(text, sizeof text, "%2d: Send FFT%d transforms ", line, fft);
  show_text_at_cell(1, line + 4, text);
  show_on_off(value != 0, 1 + int(strlen(text)), line + 4, netpar.port + line - 4);
}

// The format must hold one integer conversion, which receives the line number. The caller passes
// the finished port.
static void show_plain_line(const char* format, int line, int on, int port)
{
  char text[80];
  snprintf(text, sizeof text, format, line);
  show_text_at_cell(1, line + 4, text);
  show_on_off(on, 1 + int(strlen(text)), line + 4, port);
}

static void show_receive_line()
{
  char text[80];
  snprintf(text, sizeof text, "%2d: RX input from network ", 11);
  show_text_at_cell(1, 15, text);
  int column = 1 + int(strlen(text));
  const char* format = nullptr;
  // The first setting that is not 0 decides the text; the combination rules allow no more than
  // one.
  if (netpar.receive_fft1 != 0)
    format = "(FFT1 transforms)";
  else if (netpar.receive_baseb != 0)
    format = "(Baseband)";
  else if (netpar.receive_raw != 0) {
    switch (netpar.receive_raw) {
      case network_raw16_input: format = "(Raw data, 16 bit)"; break;
      case network_raw18_input: format = "(Raw data, 18 bit)"; break;
      case network_raw24_input: format = "(Raw data, 24 bit)"; break;
      // A raw value that is not exactly one of the three formats is reported, and the status stays
      // blank.
      default: tvkerr(42962); return;
    }
  }
  if (format == nullptr) {
    show_on_off(0, column, 15, 0);
    return;
  }
  set_text_color(14);
  snprintf(text, sizeof text, "ON %s", format);
  show_text_at_cell(column, 15, text);
  set_text_color(7);
}

static void draw_network_setup(const char* message)
{
  char text[120];
  screen_clear();
  show_text_at_cell(0, 1, message);
  read_net_addresses(1);
  // The failure screen waits for a key, and the program may have been told to end meanwhile.
  if (kill_requested()) return;
  show_text_at_cell(3, 3, "CURRENT NETWORK SETTINGS ARE:");
  snprintf(text, sizeof text, "%2d:     Base port = %d  ", 1, netpar.port);
  show_text_at_cell(1, 5, text);
  snprintf(text, sizeof text, "%2d:    SEND address = %s  ", 2, net_send_address);
  show_text_at_cell(1, 6, text);
  snprintf(text, sizeof text, "%2d: RECEIVE address = %s  ", 3, net_receive_address);
  show_text_at_cell(1, 7, text);
  show_raw_send_line(1, 16, 4);
  show_raw_send_line(2, 18, 5);
  show_raw_send_line(4, 24, 6);
  show_fft_send_line(netpar.send_fft1, 1, 7);
  show_plain_line("%2d: Send timf2 (blanker output) ", 8, netpar.send_timf2 != 0, netpar.port + 4);
  show_fft_send_line(netpar.send_fft2, 2, 9);
  show_plain_line("%2d: Send baseband (resampled) ", 10, netpar.send_baseb != 0, netpar.port + 6);
  show_receive_line();
  show_text_at_cell(1, 16, "F1: Help");
  show_text_at_cell(0, 18, "On exit from this routine network will be OFF.");
  show_text_at_cell(0, 19, "The screen shows what will become enabled when send");
  show_text_at_cell(0, 20, "or receive is enabled (with R or T on the main menu)");
  show_text_at_cell(0, 21, "(Do not forget to save with W on the main menu)");
  show_text_at_cell(0, 23, "Enter a line number to change, 0 to exit =>");
}

int choose_net_receive_format(network_parameters* p, int key)
{
  // An unknown key is turned away before anything is changed, so the dialogue can simply ask
  // again.
  if (key != 'A' && key != 'B' && key != 'C' && key != 'D' && key != 'E' && key != 'Z') return 0;
  // Clearing all three first keeps at most one format set; for Z nothing more is needed.
  p->receive_raw = 0;
  p->receive_fft1 = 0;
  p->receive_baseb = 0;
  switch (key) {
    case 'A':
      p->receive_raw = network_raw16_input;
      p->send_raw = 0;
      break;
    case 'B':
      p->receive_raw = network_raw18_input;
      p->send_raw = 0;
      break;
    case 'C':
      p->receive_raw = network_raw24_input;
      p->send_raw = 0;
      break;
    case 'D':
      // FFT1 input excludes sending FFT1 as well as raw. Sending timf2, FFT2 or baseband may go on
      // beside any input.
      p->receive_fft1 = network_fft1_input;
      p->send_raw = 0;
      p->send_fft1 = 0;
      break;
    case 'E':
      // Sending raw excludes every receive format: a saved file must
      // read back as it was written.
      p->receive_baseb = network_baseband_input;
      p->send_raw = 0;
      break;
    default: break;
  }
  return 1;
}

// Sending wins over receiving: switching RAW16 sending on while RAW24 is the input turns the input
// off. A newly chosen receive format survives this pass because choose_net_receive_format has
// already cleared the sends that conflict with it.
void apply_network_choice_rules(network_parameters* p)
{
  if (p->send_fft1 != 0) p->receive_fft1 = 0;
  if (p->send_raw != 0) {
    p->receive_raw = 0;
    p->receive_fft1 = 0;
    p->receive_baseb = 0;
  }
}

void network_setup(const char* message)
{
  constexpr int r = 26;
  for (;;) {
    draw_network_setup(message);
    if (kill_requested()) return;
    int line = enter_integer(44, 23, 2, 0, 11);
    if (kill_requested()) return;
    // The help key is looked for before the number is used, so a request for help changes no
    // setting.
    if (tvk_inkey.load() == key_f1) {
      show_help_text(315);
      continue;
    }
    int row = r;
    switch (line) {
      case 0:
        write_network_parameters();
        ui.network_flag = 0;
        return;
      case 1: {
        char text[60];
        snprintf(text, sizeof text, "Base port (%d to %d) =>", net_min_port, net_max_port);
        show_text_at_cell(10, r, text);
        int port = enter_integer(40, r, 5, net_min_port, net_max_port);
        // Rounded down to a multiple of ten, 50017 to 50010, so that the stream offsets 0 to 6
        // affect the last digit alone. The lower limit is itself a multiple of ten, so the result
        // stays in range.
        netpar.port = port - port % 10;
        break;
      }
      case 2: netpar.send_group = edit_net_address(&row, "SEND"); break;
      case 3:
        show_text_at_cell(10, r, "New RECEIVE address (0 to 15) =>");
        netpar.receive_group = edit_net_address(&row, "RECEIVE");
        break;
      // The exclusive or flips one bit and leaves the other raw formats as they are: 5 becomes 4.
      case 4: netpar.send_raw ^= 1; break;
      case 5: netpar.send_raw ^= 2; break;
      case 6: netpar.send_raw ^= 4; break;
      case 7: netpar.send_fft1 ^= network_fft1_send; break;
      case 8: netpar.send_timf2 ^= network_timf2_send; break;
      case 9: netpar.send_fft2 ^= network_fft2_send; break;
      case 10: netpar.send_baseb ^= network_baseband_send; break;
      case 11: {
        show_text_at_cell(10, r, "Set receive format.");
        static const char* const choices[6] = {"A=Raw 16 bit",      "B=Raw 18 bit", "C=Raw 24 bit",
                                               "D=FFT1 transforms", "E=Baseband",   "Z=None"};
        for (int i = 0; i < 6; i++) show_text_at_cell(10, r + 2 + i, choices[i]);
        // Keys other than the six choices are ignored until one fits.
        for (;;) {
          await_upper_keyboard();
          if (kill_requested()) return;
          if (choose_net_receive_format(&netpar, tvk_inkey.load())) break;
        }
        break;
      }
      default: break;
    }
    if (kill_requested()) return;
    apply_network_choice_rules(&netpar);
  }
}

void toggle_network_streams(int mask)
{
  // If anything covered by the mask is on, the whole group goes off, without the file being read.
  if (mask != 0 && (ui.network_flag & mask) != 0) {
    ui.network_flag &= ~mask;
    return;
  }
  // The read stands first so that it also runs for mask 0: the dialogue then starts from the saved
  // settings.
  if (read_network_parameters() == 0 || mask == 0) {
    ui.network_flag = 0;
    network_setup(" ");
    return;
  }
  int b;
  const char* message;
  if (mask == network_input_bits) {
    // 0x70000 covers the three raw input bits. The terms have no bits in common, so adding them
    // equals combining them.
    b = (netpar.receive_fft1 & network_fft1_input) + (netpar.receive_raw & 0x70000) +
        (netpar.receive_baseb & network_baseband_input);
    message = "Select what format to use for input";
  } else {
    // RAW16, RAW24 and FFT1 together give 1 + 4 + 8 = 13.
    b = (netpar.send_fft1 & 8) + (netpar.send_raw & 7) + (netpar.send_fft2 & 32) + (netpar.send_timf2 & 16) +
        (netpar.send_baseb & 64);
    message = "You have to enable at least one mode to start network transmit.";
  }
  if (b != 0) {
    // Adds the bits without touching those of the other direction, so sending and input can be on
    // together.
    ui.network_flag |= b;
    return;
  }
  ui.network_flag = 0;
  network_setup(message);
}
