// The main menu. Runs of the modes are not wired in yet: the menu shows
// its screen and serves the set-up, save and help keys.
#include "frame/main_menu.h"

#include <cstdio>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"

// Draws the main menu and serves its keys in a loop until kill_flag is set. Each pass of main_menu
// redraws the whole screen through show_main_menu, takes one key and acts on it. The row returned
// by the drawing tells the save display where free space begins. A key that ends the save display
// is carried into the next pass, so the user need not press it twice.
static const char menu_version[] = "Tarvik-03.11";

struct mode_menu_entry {
  char key;
  const char* name;
  bool newcomer;
};
// In newcomer mode only B, D, E and F are listed. The letters here are just printed; main_menu
// does not look keys up in this table.
static const mode_menu_entry mode_menu[] = {
    {'A', "Weak signal CW", false},     {'B', "Normal CW", true},
    {'C', "Meteor scatter CW", false},  {'D', "SSB", true},
    {'E', "FM", true},                  {'F', "AM", true},
    {'G', "QRSS CW", false},            {'H', "TX TEST", false},
    {'I', "SOUNDCARD TEST MODE", false}, {'J', "ANALOG HARDWARE TUNE", false},
    {'K', "RADAR", false},
};

static const char* device_text()
{
  switch (ui.rx_ad_device_no) {
    case 10000: return "SDR-14";
    case 10001: return "SDR-IQ";
    case 10002: return "Perseus";
    default: return " ";
  }
}

static const char* network_input_text(int flag)
{
  // Only the upper 16 bits select the input format, and exactly one of the listed bits must be
  // set: 0x30000, with two set, gives ERROR.
  switch (flag & 0xffff0000) {
    case 0x10000: return "RAW16";
    case 0x20000: return "RAW18";
    case 0x40000: return "RAW24";
    case 0x80000: return "FFT1";
    case 0x100000: return "baseband";
    default: return "ERROR";
  }
}

// Draws the menu; returns the row of the "ESC=Quit program" line.
static int show_main_menu()
{
  mode_title_hook("");
  // Comes before the first use of ui below, so that what is drawn matches the restored values.
  restore_user_parameters();
  screen_clear();
  set_text_color(12);
  bool network_input = (ui.network_flag & 0xffff0000) != 0;
  bool newcomer = ui.newcomer_mode != 0;
  char status[64] = "";
  const char* device = device_text();
  // Network input takes precedence over the parallel port text and blanks the device name.
  if (network_input) {
    snprintf(status, sizeof status, "NETWORK RX INPUT %s", network_input_text(ui.network_flag));
    device = " ";
  } else if (parport_usable.load()) {
    snprintf(status, sizeof status, "Parport %d:%d", ui.parport, ui.parport_read_pin);
  }
  char title[160];
  snprintf(title, sizeof title, "%s   %s    %s", menu_version, status, device);
  show_text_at_cell(14, 0, title);
  if ((ui.network_flag & 0xffff) != 0) show_text_at_cell(0, 0, "NETSEND");
  screen_flush();
  int row0 = 2;
  if (newcomer) {
    set_text_color(14);
    show_text_at_cell(14, 1, "newcomer mode");
    row0 = 3;
  }
  set_text_color(7);
  int row = row0;
  for (const mode_menu_entry& m : mode_menu) {
    if (newcomer && !m.newcomer) continue;
    char line[64];
    snprintf(line, sizeof line, "%c=%s", m.key, m.name);
    show_text_at_cell(0, row++, line);
  }
  int right = row0;
  if (!network_input) {
    show_text_at_cell(30, right++, "1=Process first file named in 'adfile'");
    show_text_at_cell(30, right++, "2=Process first file named in 'adwav'");
    show_text_at_cell(30, right++, "3=Select file from 'adfile'");
    show_text_at_cell(30, right++, "4=Select file from 'adwav'");
    if (!newcomer) show_text_at_cell(30, right++, "5=File converter .raw to .wav");
  }
  if (!newcomer) {
    show_text_at_cell(30, right++, "R=Toggle network input");
    show_text_at_cell(30, right++, "T=Toggle network output");
  }
  set_text_color(3);
  // Continues below the longer column after one blank row. In normal mode without network input
  // the modes end before row 13 and the right column before row 9, so the commands start at row
  // 14.
  row = (row > right ? row : right) + 1;
  static const char* const normal_commands[] = {
      "M=Init moon tracking and EME database", "N=Network set up", "S=Global parms set up",
      "U=A/D and D/A set up for RX", "V=TX mode set up", "W=Save current parameters in par_userint",
      "Z=Hardware interface test", "F1=Show keyboard commands", "F9=Emergency light",
      "ESC=Quit program"};
  static const char* const newcomer_commands[] = {
      "S=Global parms set up", "U=A/D and D/A set up for RX",
      "W=Save current parameters in par_userint", "F1=Show keyboard commands", "ESC=Quit program"};
  if (newcomer) {
    for (const char* c : newcomer_commands) show_text_at_cell(0, row++, c);
  } else {
    for (const char* c : normal_commands) {
      if (c[0] == 'Z' && network_input) continue;
      show_text_at_cell(0, row++, c);
    }
  }
  // row is already one past the last line. This holds only while ESC is the last entry of both
  // command lists.
  int esc_row = row - 1;
  if (parameters_not_saved.load() == 1) {
    set_text_color(15);
    show_text_at_cell(5, esc_row + 2, "PARAMETERS NOT SAVED Press W to save");
  }
  set_text_color(7);
  return esc_row;
}

// Key W: saves "par_userint" and shows what was saved; returns the key
// that ended the display, which is then handled as a menu key.
static int save_and_show_user_parameters(int esc_row)
{
  // After a failed save there is no key to hand on, and the not-saved mark stays as it was.
  if (!save_user_parameters()) return 0;
  set_text_color(15);
  // Wipes the row where show_main_menu puts the not-saved warning.
  fill_box(0, (esc_row + 2) * text_grid.line_height + 1, screen_width, text_grid.line_height, 0);
  show_text_at_cell(0, esc_row + 1, "User interface setup saved");
  for (int i = 0; i < ui_count - 1; i++) {
    int row = esc_row + 1 + i;
    if (row > text_grid.last_row) break;
    char line[80];
    snprintf(line, sizeof line, "%s [%d] ", ui_key_table[i], ui_item(i));
    // Column 29 clears the 26-character message, because the first item shares its row.
    show_text_at_cell(29, row, line);
  }
  set_text_color(7);
  await_processed_keyboard();
  parameters_not_saved.store(0);
  return tvk_inkey.load();
}

void main_menu()
{
  // show_main_menu calls restore_user_parameters on every pass, so the copy is made before the
  // loop, and again after S has changed the settings.
  save_user_parameters_copy();
  int pending = 0;
  while (!kill_flag.load()) {
    int esc_row = show_main_menu();
    int key = pending;
    pending = 0;
    if (key == 0) {
      await_upper_keyboard();
      // The wait can also end because of a shutdown, and then tvk_inkey must not be taken for a
      // menu key.
      if (kill_flag.load()) break;
      key = tvk_inkey.load();
    } else {
      // A carried-over key comes from a wait that does not convert case, so a small w must be
      // raised here to match the cases.
      key = key_to_upper(key);
    }
    switch (key) {
      case 'S':
        setup_user_parameters(1);
        if (kill_flag.load()) return;
        save_user_parameters_copy();
        // Makes the next drawing show the warning; it goes away once W has saved.
        parameters_not_saved.store(1);
        break;
      case 'W':
        pending = save_and_show_user_parameters(esc_row);
        break;
      case 267:  // F1
        show_help_text(1);
        break;
      default:
        break;
    }
  }
}
