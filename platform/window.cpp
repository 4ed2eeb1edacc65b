// The program window over SDL2. SDL events become the messages the
// window procedure reads; the 8-bit picture is converted through its
// palette into a 32-bit frame that the window thread copies to the
// window surface.
#include "platform/window.h"

#include <SDL.h>

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Kinds of our own SDL user event.
enum : int { wake_frame = 1, wake_loop = 2, wake_quit = 3 };

std::atomic<bool> video_up{false};
std::atomic<uint32_t> user_event_type{0};
SDL_Window* window = nullptr;
os_window_procedure procedure = nullptr;
std::atomic<bool> quit_requested{false};
std::atomic<int> quit_code{0};
bool destroy_sent = false;
bool shift_down = false;

// The frame: the picture's last rows in 0x00RRGGBB, and the rows changed
// since the window thread last copied them.
std::mutex frame_lock;
std::vector<uint32_t> frame;
int frame_width = 0;
int frame_height = 0;
int dirty_top = 1 << 30;
int dirty_bottom = -1;
std::atomic<bool> frame_event_pending{false};

bool start_video()
{
  if (video_up.load()) return true;
  // The program handles its own signals; SDL should not turn them into
  // quit events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The frame is copied by the processor; no GL renderer behind the
  // window surface.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  // SDL falls back to a driver without a screen when no display answers;
  // that counts as no display unless it was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = getenv("SDL_VIDEODRIVER");
  if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy")) &&
      !(asked && !strcasecmp(asked, driver))) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return false;
  }
  uint32_t t = SDL_RegisterEvents(1);
  if (t == uint32_t(-1)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return false;
  }
  user_event_type.store(t);
  video_up.store(true);
  return true;
}

bool push_user_event(int code)
{
  if (!video_up.load()) return false;
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = user_event_type.load();
  e.user.code = code;
  return SDL_PushEvent(&e) == 1;
}

int deliver(int message, uint32_t wparam, uint32_t lparam)
{
  if (!procedure) return 0;
  return procedure(message, wparam, lparam);
}

uint32_t pack_xy(int x, int y) { return (uint32_t(uint16_t(x))) | (uint32_t(uint16_t(y)) << 16); }

// Copies frame rows top..bottom to the window surface; whole also clears
// the surface first (after an expose or a resize).
void show_frame(bool whole)
{
  if (!window) return;
  SDL_Surface* ws = SDL_GetWindowSurface(window);
  if (!ws) return;
  std::lock_guard<std::mutex> l(frame_lock);
  int top = dirty_top, bottom = dirty_bottom;
  dirty_top = 1 << 30;
  dirty_bottom = -1;
  if (whole) {
    SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0, 0, 0));
    top = 0;
    bottom = frame_height - 1;
  }
  if (frame_width <= 0 || bottom < top) {
    if (whole) SDL_UpdateWindowSurface(window);
    return;
  }
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(frame.data(), frame_width, frame_height, 32,
                                                        frame_width * 4, SDL_PIXELFORMAT_RGB888);
  if (!src) return;
  SDL_Rect r{0, top, frame_width, bottom - top + 1};
  SDL_Rect d = r;
  SDL_BlitSurface(src, &r, ws, &d);
  SDL_FreeSurface(src);
  if (whole)
    SDL_UpdateWindowSurface(window);
  else
    SDL_UpdateWindowSurfaceRects(window, &d, 1);
}

// One row of the picture through the palette. Drawing threads may write
// the row meanwhile: it is read as relaxed atomics, aligned 8-byte words
// where it can and single bytes at its ends, as the drawing writes it
// (through the compiler's atomic builtins directly, so that the loop
// stays plain loads in an unoptimised build too).
void convert_row(const uint8_t* row, uint32_t* dst, int width, const uint32_t* lut)
{
  // Read only: the const goes so that the bytes can be named as atomics.
  uint8_t* src = const_cast<uint8_t*>(row);
  int x = 0;
  for (; x < width && (reinterpret_cast<uintptr_t>(src + x) & 7) != 0; x++)
    dst[x] = lut[__atomic_load_n(src + x, __ATOMIC_RELAXED)];
  for (; x + 8 <= width; x += 8) {
    uint64_t w = __atomic_load_n(reinterpret_cast<uint64_t*>(src + x), __ATOMIC_RELAXED);
    uint8_t b[8];
    __builtin_memcpy(b, &w, 8);
    for (int k = 0; k < 8; k++) dst[x + k] = lut[b[k]];
  }
  for (; x < width; x++) dst[x] = lut[__atomic_load_n(src + x, __ATOMIC_RELAXED)];
}

// Shift comes from each event's modifier state, so a release the window
// never saw can't leave it stuck.
void sync_shift(uint16_t mod)
{
  bool want = (mod & KMOD_SHIFT) != 0;
  if (want == shift_down) return;
  shift_down = want;
  if (want)
    deliver(os_msg_keydown, os_vk_shift, 0);
  else
    deliver(os_msg_keyup, os_vk_shift, os_key_released);
}

// The virtual key and extended flag of a scan code. Keypad keys are told
// from the grey keys by their scan code; NumLock decides whether they are
// digits or navigation keys.
uint32_t virtual_key(SDL_Scancode sc, bool numlock, bool* extended)
{
  *extended = false;
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + uint32_t(sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + uint32_t(sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return '0';
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return os_vk_f(1 + int(sc - SDL_SCANCODE_F1));
  switch (sc) {
    case SDL_SCANCODE_RETURN: return os_vk_return;
    case SDL_SCANCODE_KP_ENTER: *extended = true; return os_vk_return;
    case SDL_SCANCODE_ESCAPE: return os_vk_escape;
    case SDL_SCANCODE_BACKSPACE: return os_vk_back;
    case SDL_SCANCODE_TAB: return os_vk_tab;
    case SDL_SCANCODE_SPACE: return os_vk_space;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return os_vk_shift;
    case SDL_SCANCODE_LCTRL: return os_vk_control;
    case SDL_SCANCODE_RCTRL: *extended = true; return os_vk_control;
    case SDL_SCANCODE_LALT: return os_vk_menu;
    case SDL_SCANCODE_RALT: *extended = true; return os_vk_menu;
    default: break;
  }
  static const struct {
    SDL_Scancode sc;
    uint32_t vk;
  } grey[] = {
      {SDL_SCANCODE_INSERT, os_vk_insert}, {SDL_SCANCODE_DELETE, os_vk_delete},
      {SDL_SCANCODE_HOME, os_vk_home},     {SDL_SCANCODE_END, os_vk_end},
      {SDL_SCANCODE_PAGEUP, os_vk_prior},  {SDL_SCANCODE_PAGEDOWN, os_vk_next},
      {SDL_SCANCODE_LEFT, os_vk_left},     {SDL_SCANCODE_RIGHT, os_vk_right},
      {SDL_SCANCODE_UP, os_vk_up},         {SDL_SCANCODE_DOWN, os_vk_down},
  };
  for (const auto& g : grey)
    if (g.sc == sc) {
      *extended = true;
      return g.vk;
    }
  // Keypad 1..9, 0 and the decimal point: as navigation keys with NumLock
  // off, as digits with it on.
  static const struct {
    SDL_Scancode sc;
    int digit;
    uint32_t nav;
  } pad[] = {
      {SDL_SCANCODE_KP_1, 1, os_vk_end},          {SDL_SCANCODE_KP_2, 2, os_vk_down},
      {SDL_SCANCODE_KP_3, 3, os_vk_next},         {SDL_SCANCODE_KP_4, 4, os_vk_left},
      {SDL_SCANCODE_KP_5, 5, os_vk_clear},        {SDL_SCANCODE_KP_6, 6, os_vk_right},
      {SDL_SCANCODE_KP_7, 7, os_vk_home},         {SDL_SCANCODE_KP_8, 8, os_vk_up},
      {SDL_SCANCODE_KP_9, 9, os_vk_prior},        {SDL_SCANCODE_KP_0, 0, os_vk_insert},
      {SDL_SCANCODE_KP_PERIOD, -1, os_vk_delete},
  };
  for (const auto& p : pad)
    if (p.sc == sc) {
      if (!numlock) return p.nav;
      return p.digit < 0 ? os_vk_other : os_vk_numpad(p.digit);
    }
  return os_vk_other;
}

void handle_key(const SDL_KeyboardEvent& k, bool down)
{
  uint16_t mod = k.keysym.mod;
  sync_shift(mod);
  SDL_Scancode sc = k.keysym.scancode;
  if (sc == SDL_SCANCODE_LSHIFT || sc == SDL_SCANCODE_RSHIFT) return;
  // Left Alt with any key is the old platform's menu key: nothing.
  if (mod & KMOD_LALT) return;
  bool altgr = (mod & (KMOD_RALT | KMOD_MODE)) != 0;
  bool extended;
  uint32_t vk = virtual_key(sc, (mod & KMOD_NUM) != 0, &extended);
  uint32_t flags = (extended ? os_key_extended : 0) | (altgr ? os_key_context : 0);
  if (!down) {
    deliver(os_msg_keyup, vk, flags | os_key_released);
    return;
  }
  deliver(os_msg_keydown, vk, flags);
  // These characters come as key presses only, never as text.
  int ch = 0;
  switch (vk) {
    case os_vk_return: ch = 13; break;
    case os_vk_back: ch = 8; break;
    case os_vk_tab: ch = 9; break;
    case os_vk_escape: ch = 27; break;
    default:
      if ((mod & KMOD_CTRL) && !altgr && vk >= 'A' && vk <= 'Z') ch = int(vk - 'A') + 1;
      break;
  }
  if (ch) deliver(os_msg_char, uint32_t(ch), flags);
}

// UTF-8 text as Latin-1 characters; code points above 255 are dropped.
void handle_text(const char* text)
{
  if (SDL_GetModState() & KMOD_LALT) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t cp;
    int extra;
    if (*p < 0x80) {
      cp = *p;
      extra = 0;
    } else if ((*p & 0xe0) == 0xc0) {
      cp = *p & 0x1f;
      extra = 1;
    } else if ((*p & 0xf0) == 0xe0) {
      cp = *p & 0x0f;
      extra = 2;
    } else if ((*p & 0xf8) == 0xf0) {
      cp = *p & 0x07;
      extra = 3;
    } else {
      p++;
      continue;
    }
    p++;
    bool ok = true;
    for (int i = 0; i < extra; i++) {
      if ((*p & 0xc0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3f);
      p++;
    }
    if (ok && cp >= 1 && cp <= 255) deliver(os_msg_char, cp, 0);
  }
}

uint32_t button_state()
{
  uint32_t b = SDL_GetMouseState(nullptr, nullptr);
  SDL_Keymod mod = SDL_GetModState();
  uint32_t s = 0;
  if (b & SDL_BUTTON_LMASK) s |= os_mk_lbutton;
  if (b & SDL_BUTTON_RMASK) s |= os_mk_rbutton;
  if (b & SDL_BUTTON_MMASK) s |= os_mk_mbutton;
  if (mod & KMOD_SHIFT) s |= os_mk_shift;
  if (mod & KMOD_CTRL) s |= os_mk_control;
  return s;
}

void handle_event(const SDL_Event& e)
{
  if (e.type == user_event_type.load()) {
    if (e.user.code == wake_frame) {
      frame_event_pending.store(false);
      show_frame(false);
    }
    return;
  }
  switch (e.type) {
    case SDL_KEYDOWN: handle_key(e.key, true); break;
    case SDL_KEYUP: handle_key(e.key, false); break;
    case SDL_TEXTINPUT: handle_text(e.text.text); break;
    case SDL_MOUSEMOTION: deliver(os_msg_mousemove, button_state(), pack_xy(e.motion.x, e.motion.y)); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      int msg = 0;
      if (e.button.button == SDL_BUTTON_LEFT) msg = down ? os_msg_lbuttondown : os_msg_lbuttonup;
      if (e.button.button == SDL_BUTTON_RIGHT) msg = down ? os_msg_rbuttondown : os_msg_rbuttonup;
      if (e.button.button == SDL_BUTTON_MIDDLE) msg = down ? os_msg_mbuttondown : os_msg_mbuttonup;
      if (msg) deliver(msg, button_state(), pack_xy(e.button.x, e.button.y));
      break;
    }
    case SDL_MOUSEWHEEL: {
      int x, y;
      SDL_GetMouseState(&x, &y);
      int delta = e.wheel.y * 120;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
      uint32_t w = (button_state() & 0xffff) | (uint32_t(uint16_t(int16_t(delta))) << 16);
      deliver(os_msg_mousewheel, w, pack_xy(x, y));
      break;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          show_frame(true);
          deliver(os_msg_size, 0, pack_xy(e.window.data1, e.window.data2));
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          show_frame(true);
          deliver(os_msg_paint, 0, 0);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          if (!destroy_sent) {
            destroy_sent = true;
            deliver(os_msg_destroy, 0, 0);
          }
          break;
        default: break;
      }
      break;
    case SDL_QUIT:
      if (!destroy_sent && window) {
        destroy_sent = true;
        deliver(os_msg_destroy, 0, 0);
      }
      break;
    default: break;
  }
}

}  // namespace

bool os_desktop_size(int* width, int* height)
{
  *width = 0;
  *height = 0;
  if (!start_video()) return false;
  SDL_DisplayMode m;
  if (SDL_GetDesktopDisplayMode(0, &m) != 0 || m.w <= 0 || m.h <= 0) return false;
  *width = m.w;
  *height = m.h;
  return true;
}

bool os_window_create(const char* title, int client_width, int client_height, os_window_procedure proc)
{
  if (window || client_width <= 0 || client_height <= 0) return false;
  if (!start_video()) return false;
  window =
      SDL_CreateWindow(title, 0, 0, client_width, client_height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (!window) return false;
  procedure = proc;
  quit_requested.store(false);
  destroy_sent = false;
  shift_down = false;
  SDL_StartTextInput();
  deliver(os_msg_create, 0, 0);
  show_frame(true);
  return true;
}

bool os_window_pump(int timeout_ms)
{
  if (quit_requested.load()) return false;
  if (!video_up.load()) return false;
  SDL_Event e;
  int got = timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
  if (got) {
    handle_event(e);
    while (!quit_requested.load() && SDL_PollEvent(&e)) handle_event(e);
  }
  return !quit_requested.load();
}

int os_window_run_loop()
{
  while (os_window_pump(-1)) {
  }
  return quit_code.load();
}

void os_window_quit(int code)
{
  quit_code.store(code);
  quit_requested.store(true);
  push_user_event(wake_quit);
}

void os_window_wake() { push_user_event(wake_loop); }

void os_window_destroy()
{
  // The video system stays up: other threads may still hand over frames,
  // and their events then simply find no window.
  if (window) {
    SDL_StopTextInput();
    SDL_DestroyWindow(window);
    window = nullptr;
  }
  procedure = nullptr;
}

void os_window_present(const uint8_t* pixels, int width, int height, bool bottom_up, int first_row,
                       int row_count, const uint8_t* palette_rgb)
{
  if (!pixels || !palette_rgb || width <= 0 || height <= 0) return;
  if (row_count <= 0) return;
  int top = first_row < 0 ? 0 : first_row;
  int64_t last = int64_t(first_row) + int64_t(row_count) - 1;
  int bottom = last > height - 1 ? height - 1 : int(last);
  if (bottom < top) return;
  uint32_t lut[256];
  for (int i = 0; i < 256; i++)
    lut[i] = (uint32_t(palette_rgb[3 * i]) << 16) | (uint32_t(palette_rgb[3 * i + 1]) << 8) |
             uint32_t(palette_rgb[3 * i + 2]);
  {
    std::lock_guard<std::mutex> l(frame_lock);
    if (width != frame_width || height != frame_height) {
      frame.assign(size_t(width) * size_t(height), 0);
      frame_width = width;
      frame_height = height;
      dirty_top = 0;
      dirty_bottom = height - 1;
    }
    for (int y = top; y <= bottom; y++) {
      const uint8_t* src = pixels + size_t(bottom_up ? height - 1 - y : y) * size_t(width);
      convert_row(src, frame.data() + size_t(y) * size_t(width), width, lut);
    }
    if (top < dirty_top) dirty_top = top;
    if (bottom > dirty_bottom) dirty_bottom = bottom;
  }
  // One pending event is enough: it copies every row changed until then.
  if (!frame_event_pending.exchange(true)) {
    if (!push_user_event(wake_frame)) frame_event_pending.store(false);
  }
}

int os_window_frame_pixel(int x, int y)
{
  std::lock_guard<std::mutex> l(frame_lock);
  if (x < 0 || y < 0 || x >= frame_width || y >= frame_height) return -1;
  return int(frame[size_t(y) * size_t(frame_width) + size_t(x)]);
}
