// The user-interface settings: "par_userint", the first-time dialogue on
// the console, the set-up screens in the window, the saved copy and the
// output-channel clamp.
#include "frame/userint.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/relaxed.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "platform/console.h"

// Keeps one record of 40 integers, ui, in step with a keyed text file and lets the user fill it in
// from the console or the program window. Two parallel tables tie key names to fields, and reading
// and writing both build their entry list from them. At start-up the file is loaded and
// range-checked; a file that is missing or refused leads to the console dialogue, whose result
// counts as unsaved until save_user_parameters stamps and writes it. ui_saved holds a second copy
// for save_user_parameters_copy and restore_user_parameters. The last two functions fit the output
// mode's channel bit to the device limits in ui.
user_interface ui;
user_interface ui_saved;
std::atomic<int> parameters_not_saved{0};

FILE* user_parameters_input = nullptr;

// The position in this table ties a key to its field: entry 4, "font scale", belongs to
// ui_fields[4], font_scale. Renaming a key changes the text looked for in files that are already
// saved.
const char* const ui_key_table[ui_count] = {
    "vga mode",         "shm mode",           "Screen width (%)", "Screen height (%)", "font scale",
    "mouse speed",      "Max DMA rate",       "Process priority", "Native ALSA",       "Rx input mode",
    "Rx rf channels",   "Rx ad channels",     "Rx ad speed",      "Rx ad device no",   "Rx ad mode",
    "Rx da mode",       "Rx da device no",    "Rx min da speed",  "Rx max da speed",   "Rx max da channels",
    "Rx max da bytes",  "Rx min da channels", "Rx min da bytes",  "parport",           "parport read pin",
    "network flag",     "Tx ad speed",        "Tx da speed",      "Tx ad device no",   "Tx da device no",
    "Tx da channels",   "Tx ad channels",     "Tx da bytes",      "Tx ad bytes",       "Tx enable",
    "Tx pilot tone dB", "Tx pilot microsec.", "Newcomer mode",    "Max blocked CPUs",  "check",
};

// Must follow the order of ui_key_table, or values are stored under the wrong key without a
// compile error. A list that is too short also compiles and leaves null member pointers at the
// end, so a new field needs an entry here, one in ui_key_table and a larger ui_count.
static int32_t user_interface::*const ui_fields[ui_count] = {
    &user_interface::vga_mode,          &user_interface::shm_mode,
    &user_interface::screen_width,      &user_interface::screen_height,
    &user_interface::font_scale,        &user_interface::mouse_speed,
    &user_interface::max_dma_rate,      &user_interface::process_priority,
    &user_interface::native_alsa,       &user_interface::rx_input_mode,
    &user_interface::rx_rf_channels,    &user_interface::rx_ad_channels,
    &user_interface::rx_ad_speed,       &user_interface::rx_ad_device_no,
    &user_interface::rx_ad_mode,        &user_interface::rx_da_mode,
    &user_interface::rx_da_device_no,   &user_interface::rx_min_da_speed,
    &user_interface::rx_max_da_speed,   &user_interface::rx_max_da_channels,
    &user_interface::rx_max_da_bytes,   &user_interface::rx_min_da_channels,
    &user_interface::rx_min_da_bytes,   &user_interface::parport,
    &user_interface::parport_read_pin,  &user_interface::network_flag,
    &user_interface::tx_ad_speed,       &user_interface::tx_da_speed,
    &user_interface::tx_ad_device_no,   &user_interface::tx_da_device_no,
    &user_interface::tx_da_channels,    &user_interface::tx_ad_channels,
    &user_interface::tx_da_bytes,       &user_interface::tx_ad_bytes,
    &user_interface::tx_enable,         &user_interface::tx_pilot_tone_db,
    &user_interface::tx_pilot_microsec, &user_interface::newcomer_mode,
    &user_interface::max_blocked_cpus,  &user_interface::check,
};

// Returns a reference, so a caller can assign through it as well as read; i must lie in 0..39.
int32_t& ui_item(int i) { return ui.*ui_fields[i]; }

// The table needs room for ui_count entries. They point straight into *u, so u must outlive the
// table, and whatever is read through it lands in the record itself.
static void make_ui_table(user_interface* u, parameter_entry* table)
{
  for (int i = 0; i < ui_count; i++) table[i] = {ui_key_table[i], parameter_int, &(u->*ui_fields[i])};
}

// A channel count may be 0 only while no input has been chosen, as the
// first-time set-up leaves it.
static int channels_acceptable(int32_t channels, int32_t most, int32_t input_mode)
{
  // With most = 2, the values 1 and 2 pass whatever the input mode is; 0 passes only with input
  // mode -1, and 3 or a negative count fails.
  if (channels >= 1 && channels <= most) return 1;
  return channels == 0 && input_mode == -1;
}

// Tests only the fields below; the others are accepted with whatever value the file holds. The
// limits for font scale, priority and screen percentages equal those the dialogues enforce, so a
// change to one side needs the same change on the other, or a saved set-up is refused at the next
// start.
int check_user_parameters(const user_interface* u)
{
  if (u->font_scale < 1 || u->font_scale > 5) return 0;
  if (u->process_priority < 0 || u->process_priority > 3) return 0;
  // A first-time record has 0 here until save_user_parameters sets the stamp, so this test suits
  // records read from a file and not ui in the middle of a set-up.
  if (u->check != ui_check_stamp) return 0;
  if (u->newcomer_mode < 0 || u->newcomer_mode > 1) return 0;
  // A percentage of 0 would give a window without pixels.
  if (u->screen_width < 25 || u->screen_width > 100) return 0;
  if (u->screen_height < 25 || u->screen_height > 100) return 0;
  if (!channels_acceptable(u->rx_rf_channels, 2, u->rx_input_mode)) return 0;
  if (!channels_acceptable(u->rx_ad_channels, 4, u->rx_input_mode)) return 0;
  return 1;
}

int load_user_parameters(const char* name, user_interface* u)
{
  // Clearing first means that a field the reader does not fill holds 0 and not an old value.
  memset(u, 0, sizeof(*u));
  parameter_entry table[ui_count];
  make_ui_table(u, table);
  // ui_count - 1 is 39, the index of "check" in both tables, which is why that key has to stay
  // last.
  int r = read_parameter_file(name, table, ui_count, ui_count - 1, ui_check_stamp, nullptr);
  // The range check runs only after a successful read, so the reader's own failure code reaches
  // the caller unchanged.
  if (r == parameter_read_ok && !check_user_parameters(u)) r = user_parameters_out_of_range;
  return r;
}

// Ends the program from the console dialogue.
[[noreturn]] static void end_program(int status)
{
  // Flushed first so that the last message is on the console before the program goes away.
  os_console_flush();
  program_exit(status);
}

// One console answer of at most 7 characters; the rest of a longer line is
// dropped. 0 at the end of input, after the program has been ended.
static int console_answer(char* answer)
{
  os_console_flush();
  // The 8 is the size of the callers' buffers: 7 characters and the terminator. A caller's array
  // must not be smaller.
  int n = user_parameters_input ? os_console_read_line_from(user_parameters_input, answer, 8)
                                : os_console_read_line(answer, 8);
  if (n < 0) {
    os_console_write("\n\nNo more input: the set-up is left unfinished.\n");
    end_program(0);
    return 0;
  }
  return 1;
}

static int upper_first(const char* answer)
{
  // Going through unsigned char keeps the result at 0 or above, so no typed character can be
  // mistaken for the -1 that the callers use for the end of input. An empty answer gives 0.
  unsigned char c = static_cast<unsigned char>(answer[0]);
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return c;
}

// A single-key question: the first character of the answer, upper-cased;
// -1 at the end of input.
static int console_key(const char* prompt)
{
  char answer[8];
  os_console_printf("\n%s, then press Enter: ", prompt);
  if (!console_answer(answer)) return -1;
  return upper_first(answer);
}

// A Y/N question asked with the number prompt; -1 at the end of input.
static int console_yes_no(const char* prompt)
{
  char answer[8];
  os_console_printf("\n%s\n=>", prompt);
  if (!console_answer(answer)) return -1;
  return upper_first(answer);
}

// Reads a decimal integer; text that is no number asks again. 0 at the
// end of input.
static int console_number(const char* prompt, int* value)
{
  for (;;) {
    char answer[8];
    if (prompt) os_console_printf("\n%s\n=>", prompt);
    if (!console_answer(answer)) return 0;
    char* end = nullptr;
    // Seven characters hold at most 9999999, so the value fits an int. Trailing text is ignored:
    // "50%" gives 50, while "abc" leaves end at the start and asks again.
    long v = strtol(answer, &end, 10);
    if (end != answer) {
      *value = static_cast<int>(v);
      return 1;
    }
    // With a null prompt the caller has already printed its own text, so only the marker is
    // repeated; otherwise the loop prints the whole prompt again.
    if (!prompt) os_console_write("\n=>");
  }
}

// Also used by the window form, where the numeric limits 10 to 15 alone would let 14 through.
static int parport_pin_valid(int pin)
{
  return pin == 10 || pin == 11 || pin == 12 || pin == 13 || pin == 15;
}

static const char* const processor_lines[4] = {
    "How many do you allow Tarvik to block?",
    "If you run several instances of Tarvik on one multiprocessor",
    "platform it may be a bad idea to allow the total number",
    "of blocked CPUs to be more that the total number less one.",
};

// The console form. Returns 0 when the input ended (the program has been
// ended).
static int console_setup()
{
  // Newcomers skip this block and keep the values that setup_user_parameters has put in ui; the
  // screen percentages further down are asked in both modes.
  if (ui.newcomer_mode == 0) {
    int key;
    do {
      key = console_key("Enter font scale (1 to 5)");
      if (key < 0) return 0;
    } while (key < '1' || key > '5');
    ui.font_scale = key - '0';

    // Priorities 0 and 1 are accepted at once, while 2 and 3 need a 'Y'. After '3' and then 'N'
    // the priority is asked afresh, and the new answer overwrites the 3 already stored in ui.
    for (;;) {
      do {
        key = console_key("Set process priority (0=NORMAL to 3=REALTIME)");
        if (key < 0) return 0;
      } while (key < '0' || key > '3');
      ui.process_priority = key - '0';
      if (key < '2') break;
      int yes = console_yes_no(key == '2' ? "In case PRIO=2 helps, please report!! Are you sure? (Y/N)"
                                          : "WARNING!! Experts only. Are you really sure? (Y/N)");
      if (yes < 0) return 0;
      if (yes == 'Y') break;
    }

    // Replaces the 12 set by setup_user_parameters, so normal mode ends with 10 here and newcomer
    // mode keeps 12.
    ui.vga_mode = 10;
    int value;
    do {
      if (!console_number("Parport address (lpt1=888, none=0):", &value)) return 0;
    } while (value < 0);
    ui.parport = value;
    if (ui.parport != 0) {
      do {
        if (!console_number("Parport read pin (ACK=10):", &value)) return 0;
      } while (!parport_pin_valid(value));
      ui.parport_read_pin = value;
    } else {
      // Without a port the pin question is skipped, and the 0 replaces a pin left from an earlier
      // set-up.
      ui.parport_read_pin = 0;
    }

    if (cpu_count < 2) {
      ui.max_blocked_cpus = 0;
    } else {
      os_console_printf("\nThis system has % d processors.", cpu_count);
      for (int i = 0; i < 4; i++) os_console_printf("\n%s", processor_lines[i]);
      os_console_write("\n\n=>");
      if (!console_number(nullptr, &value)) return 0;
      if (value < 0) value = 0;
      if (value >= cpu_count) value = cpu_count;
      ui.max_blocked_cpus = value;
    }
  }

  int percent;
  do {
    if (!console_number("Percentage of screen width to use:", &percent)) return 0;
  } while (percent < 25 || percent > 100);
  ui.screen_width = percent;
  do {
    if (!console_number("Percentage of screen height to use:", &percent)) return 0;
  } while (percent < 25 || percent > 100);
  ui.screen_height = percent;

  os_console_write("\n\nTarvik will now open another window.");
  os_console_write("\nMinimize this window and click on the new window to continue.");
  os_console_write("\n\nDo not forget to save your parameters with 'W' in the main menu");
  os_console_flush();
  return 1;
}

// The form in the program window, with the text kit.
static void graphics_setup()
{
  if (ui.newcomer_mode == 0) {
    int r = 0;
    screen_clear();
    for (;;) {
      if (screen_width > 800)
        ui.vga_mode = 12;
      else if (screen_width > 640)
        ui.vga_mode = 11;
      show_text_at_cell(0, r, "Enter font scale (1 to 5)");
      await_processed_keyboard();
      // The form leaves at each kill_flag test once the program is closing. Answers stored up to
      // then stay in ui, so a caller that needs a complete set-up has to look at kill_flag itself.
      if (kill_flag.load()) return;
      if (r + 1 < text_grid.last_row) r++;
      if (tvk_inkey >= '1' && tvk_inkey <= '5') break;
    }
    ui.font_scale = tvk_inkey - '0';

    for (;;) {
      screen_clear();
      show_text_at_cell(0, 7, "Set process priority (0=NORMAL to 3=REALTIME)");
      await_processed_keyboard();
      if (kill_flag.load()) return;
      if (tvk_inkey < '0' || tvk_inkey > '3') continue;
      int priority = tvk_inkey - '0';
      ui.process_priority = priority;
      if (priority < 2) break;
      screen_clear();
      show_text_at_cell(0, 3,
                        priority == 2 ? "In case PRIO=2 helps, please report!! Are you sure? (Y/N)"
                                      : "WARNING!! Experts only. Are you really sure? (Y/N)");
      await_processed_keyboard();
      if (kill_flag.load()) return;
      if (tvk_inkey == 'Y') break;
    }

    ui.vga_mode = 10;
    screen_clear();
    show_text_at_cell(0, 3, "Parport address (lpt1=888, none=0):");
    ui.parport = enter_integer(36, 3, 5, 0, 99999);
    if (kill_flag.load()) return;
    if (ui.parport != 0) {
      int pin;
      do {
        show_text_at_cell(0, 4, "Parport read pin (ACK=10):");
        // The field starts one blank past the 26-character prompt. The limits still admit 14,
        // which the loop condition turns down.
        pin = enter_integer(27, 4, 2, 10, 15);
        if (kill_flag.load()) return;
      } while (!parport_pin_valid(pin));
      ui.parport_read_pin = pin;
    } else {
      ui.parport_read_pin = 0;
    }

    if (cpu_count < 2) {
      ui.max_blocked_cpus = 0;
    } else {
      char line[80];
      screen_clear();
      snprintf(line, sizeof(line), "This system has % d processors.", cpu_count);
      show_text_at_cell(0, r + 1, line);
      for (int i = 0; i < 4; i++) show_text_at_cell(0, r + 2 + i, processor_lines[i]);
      show_text_at_cell(0, r + 7, "=>");
      ui.max_blocked_cpus = enter_integer(3, r + 7, 2, 0, cpu_count - 1);
      if (kill_flag.load()) return;
    }
  }

  // 0 % would give a window without pixels at the next start.
  screen_clear();
  show_text_at_cell(0, 6, "Percentage of screen width to use:");
  ui.screen_width = enter_integer(36, 6, 3, 25, 100);
  if (kill_flag.load()) return;
  show_text_at_cell(0, 7, "Percentage of screen height to use:");
  ui.screen_height = enter_integer(36, 7, 3, 25, 100);
  if (kill_flag.load()) return;

  // The expert questions above have already been passed over, so a 'Y' here shows them only when
  // the set-up is run again. Keys other than 'Y' and 'N' are ignored.
  if (ui.newcomer_mode != 0) {
    screen_clear();
    show_text_at_cell(0, 7, "You are now in newcomer mode.");
    show_text_at_cell(0, 9, "Press 'Y' to change to normal mode or 'N' to");
    show_text_at_cell(0, 10, "stay in newcomer mode.");
    for (;;) {
      await_processed_keyboard();
      if (kill_flag.load()) return;
      if (tvk_inkey == 'N') break;
      if (tvk_inkey == 'Y') {
        ui.newcomer_mode = 0;
        break;
      }
    }
  }
  screen_clear();
  set_text_color(15);
  show_text_at_cell(0, 3, "Save the new parameters with 'W' in the main menu.");
  show_text_at_cell(0, 5, "Then exit and restart Tarvik for any new");
  show_text_at_cell(0, 6, "screen parameter to take effect.");
  show_text_at_cell(5, 8, "Press any key");
  await_keyboard();
  screen_clear();
  set_text_color(7);
}

// ui.newcomer_mode must be set before the call, since it selects both the presets and the
// questions asked. Nothing is returned and parameters_not_saved is not touched, so both are the
// caller's concern.
void setup_user_parameters(int graphics)
{
  ui.vga_mode = 12;
  ui.mouse_speed = 8;
  if (ui.newcomer_mode != 0) {
    ui.font_scale = 2;
    ui.process_priority = 1;
    ui.parport = 0;
    ui.parport_read_pin = 0;
    ui.max_blocked_cpus = 0;
  }
  if (graphics)
    graphics_setup();
  else
    console_setup();
}

void read_user_parameters()
{
  const char* name = user_parameter_file_name;
  int r = load_user_parameters(name, &ui);
  if (r == parameter_read_ok) {
    parameters_not_saved.store(0);
    return;
  }
  // Lack of memory says nothing about the file's contents, so this case ends the program before
  // the dialogue could treat a good file as a bad one.
  if (r == parameter_read_no_memory) {
    // No close-down thread exists yet to end the program.
    tvkerr(1078);
    end_program(1078);
    return;
  }
  if (r == parameter_read_missing)
    os_console_printf("\n\nSetup file %s missing.", name);
  else
    os_console_printf("\n\nSetup file %s has errors", name);

  // Drops what a refused file had already put into ui; for instance, one wrong font scale discards
  // all 40 values.
  memset(&ui, 0, sizeof(ui));
  os_console_printf("\nUse W to create a new %s file after setup.\n", name);
  os_console_write("\nNote that these keys have a special meaning in Tarvik:");
  os_console_write("\nESC = terminate Tarvik");
  os_console_write("\n X  = Skip whatever process you are in and get one step");
  os_console_write("\n      upwards in Tarviks menu three.");
  os_console_write("\n G  = Make a .gif file with a screen dump of your current screen.");
  os_console_write("\n\n\n -----------  GLOBAL PARAMETERS SETUP -------------");
  os_console_printf("\n     (You might want to edit %s instead)", name);
  os_console_write("\nPress N for NEWCOMER mode.");
  os_console_write("\nPress S for normal mode.");
  os_console_write("\nThen press enter\n\n=>");

  char answer[8];
  if (!console_answer(answer)) return;
  int key = upper_first(answer);
  if (key == 'S') {
    ui.newcomer_mode = 0;
  } else if (key == 'N') {
    ui.newcomer_mode = 1;
  } else {
    // Any other key, an empty line included, ends the program with status 0 and writes no file.
    end_program(0);
    return;
  }
  setup_user_parameters(0);
  if (kill_flag.load()) {
    end_program(0);
    return;
  }
  parameters_not_saved.store(1);
  // The channel counts are still 0 from the memset, and check_user_parameters accepts 0 only
  // together with input mode -1. Without this line a file saved before an input is chosen would be
  // refused at the next start.
  ui.rx_input_mode = -1;
  ui.tx_da_device_no = -1;
  ui.rx_da_device_no = -1;
}

int write_user_parameters(const char* name, const user_interface* u)
{
  parameter_entry table[ui_count];
  // The cast is needed because make_ui_table, shared with the reader, takes a non-const record.
  // The check field is written as it stands, so a record without the stamp gives a file that
  // load_user_parameters refuses.
  make_ui_table(const_cast<user_interface*>(u), table);
  return write_parameter_file(name, table, ui_count);
}

int save_user_parameters()
{
  ui.check = ui_check_stamp;
  // On failure parameters_not_saved keeps its value, so changes still count as unsaved.
  if (write_user_parameters(user_parameter_file_name, &ui) != parameter_write_ok) {
    tvkerr(1029);
    return 0;
  }
  parameters_not_saved.store(0);
  return 1;
}

void save_user_parameters_copy() { ui_saved = ui; }

void restore_user_parameters()
{
  // Field by field as relaxed atomics: the window thread reads the
  // newcomer mode (ESC) while the main-menu thread ends a run.
  static_assert(std::is_standard_layout_v<user_interface>);
  auto* to = reinterpret_cast<int32_t*>(&ui);
  const auto* from = reinterpret_cast<const int32_t*>(&ui_saved);
  // Walking the record as an int32_t array relies on the size assertion in the header: 40 fields
  // without padding, so ui_count steps cover it exactly.
  for (int i = 0; i < ui_count; i++) store_relaxed(to + i, from[i]);
}

int32_t limited_output_mode(int32_t mode)
{
  int32_t channels = (mode & 2) ? 2 : 1;
  if (channels < ui.rx_min_da_channels) channels = ui.rx_min_da_channels;
  // The upper limit is applied after the lower one and wins if the two conflict.
  if (channels > ui.rx_max_da_channels) channels = ui.rx_max_da_channels;
  // An output that is not set up reports 0 channels.
  if (channels < 1) channels = 1;
  if (channels > 2) channels = 2;
  // One channel gives 0 and two give 2, so only bit 1 changes. Mode 2 on a device limited to one
  // channel becomes 0; mode 0 on a device that needs two becomes 2.
  return (mode & ~2) | (2 * channels - 2);
}

void limit_output_mode()
{
  const int32_t mode = limited_output_mode(genparm.default_output_mode);
  // A mode whose stereo form lies past the key's maximum (200 gives 202)
  // stays mono, so that the saved file passes its check; the output still
  // opens the channels the device needs at least.
  const int key = genparm_index("Default output mode");
  // A negative index means there is no maximum to compare with, and the clamped mode is then
  // stored as it is.
  if (key >= 0 && mode > genparm_key_table[key].max) return;
  genparm.default_output_mode = mode;
}
