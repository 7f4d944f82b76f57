// The window and its view of the frame buffer, the translation of SDL
// events into window messages, and the loss of the display.
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/platform.h"

namespace ombrix {

std::atomic<int> plat_invalid_top{-1}, plat_invalid_bottom{-1};

static SDL_Window *window = nullptr;
// Held while the window is used from another thread than the main one (a
// repaint asked for) and while it is destroyed, so that no thread asks a
// window that is going away.
static std::mutex window_mutex;
static Uint32 repaint_event = 0;         // user event that asks for a paint
static std::atomic<int> repaint_posted{0};
static std::atomic<int> quit_posted{0};

// The main thread waits for events here between its looks at SDL's queue;
// the other threads wake it through an event counter when they post a paint
// or the quit. It never waits inside SDL: a thread posting an event would
// then wake it through the window system, and only the main thread may talk
// to the display. On X it also wakes when the display's connection has
// something to read, so it looks at SDL's queue only when there can be
// something in it; elsewhere (the dummy driver) it looks every 5 ms.
static int wake_fd = -1;         // eventfd: made by the main thread at start-up, written by any
static int display_fd = -1;      // the X connection, -1 without one or once lost (main thread)
constexpr int EVENT_POLL_MS = 5;
// With the display's connection watched, the look that catches anything
// arriving some other way (an event SDL makes for itself).
constexpr int DISPLAY_POLL_MS = 100;

static void wake_main_thread() {
  if (wake_fd < 0) return;
  const uint64_t one = 1;
  // A full counter already wakes the main thread; nothing is lost then.
  [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
}

// Waits until a thread wakes the main thread, the display has input, or the
// look's interval has passed; then clears the wake.
static void wait_for_events() {
  pollfd p[2] = {{wake_fd, POLLIN, 0}, {display_fd, POLLIN, 0}};
  const int n = display_fd >= 0 ? 2 : 1;
  ::poll(p, static_cast<nfds_t>(n), display_fd >= 0 ? DISPLAY_POLL_MS : EVENT_POLL_MS);
  if ((p[0].revents & POLLIN) != 0) {
    uint64_t count;
    [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
  }
}

// 1 once the display the window is on went away (the X server ended or the
// connection broke); set in the main thread, read by it. From then on
// nothing is asked of the window system.
static std::atomic<int> display_lost{0};
static bool display_loss_told = false;  // main thread

#if defined(OMBRIX_X11) && defined(SDL_VIDEO_DRIVER_X11)
// Xlib ends the process when the connection to the server breaks: its
// fatal-error handler prints and exits, with every thread still running.
// For the window's display the handler returns instead and the exit handler
// only notes the loss; the message loop then ends the program as a closed
// window does. Another display (none is expected) keeps Xlib's handling.
static Display *window_display = nullptr;
static XIOErrorHandler xlib_io_error_handler = nullptr;

static int on_display_io_error(Display *d) {
  if (d != nullptr && d == window_display) {
    display_lost = 1;
    display_fd = -1;
    return 0;
  }
  return xlib_io_error_handler != nullptr ? xlib_io_error_handler(d) : 0;
}

static void on_display_io_exit(Display *, void *) {
  display_lost = 1;
  display_fd = -1;
}

static void watch_display() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  window_display = info.info.x11.display;
  display_fd = ConnectionNumber(window_display);
  xlib_io_error_handler = XSetIOErrorHandler(on_display_io_error);
  XSetIOErrorExitHandler(window_display, on_display_io_exit, nullptr);
}
#else
static void watch_display() {}
#endif

bool plat_video_init(int &desktop_width, int &desktop_height) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
  desktop_width = mode.w;
  desktop_height = mode.h;
  if (repaint_event == 0) repaint_event = SDL_RegisterEvents(1);
  if (wake_fd < 0) wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return repaint_event != static_cast<Uint32>(-1) && wake_fd >= 0;
}

bool plat_create_window(int outer_width, int outer_height, const char *title) {
  // The frame buffer is painted through the window surface. SDL would draw
  // that surface through its framebuffer acceleration, which on a machine
  // without a GPU is a software GL layer costing several times the CPU and
  // memory of the plain surface; it is used only when the environment asks
  // for it (SDL_FRAMEBUFFER_ACCELERATION keeps its meaning when set).
  if (SDL_getenv("SDL_FRAMEBUFFER_ACCELERATION") == nullptr) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  window = SDL_CreateWindow(title, 0, 0, outer_width, outer_height, SDL_WINDOW_SHOWN);
  if (window == nullptr) return false;
  watch_display();
  SDL_SetCursor(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR));
  SDL_StartTextInput();
  return true;
}

// After the display went away the window and the video system are left as
// they are: taking them down talks to the server, and Xlib would end the
// process over the broken connection of SDL's second display.
void plat_destroy_window() {
  std::lock_guard<std::mutex> g(window_mutex);
  if (window != nullptr && display_lost == 0) SDL_DestroyWindow(window);
  window = nullptr;
}

void plat_video_quit() {
  if (display_lost == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void plat_invalidate_rows(int top, int bottom) {
  if (bottom <= top) return;
  // Widen the pending range; the main thread takes it when it paints.
  int t = plat_invalid_top.load();
  while ((t < 0 || top < t) && !plat_invalid_top.compare_exchange_weak(t, top)) {
  }
  int b = plat_invalid_bottom.load();
  while (bottom > b && !plat_invalid_bottom.compare_exchange_weak(b, bottom)) {
  }
  std::lock_guard<std::mutex> g(window_mutex);
  if (window != nullptr && repaint_event != 0 && repaint_posted.exchange(1) == 0) {
    SDL_Event ev{};
    ev.type = repaint_event;
    SDL_PushEvent(&ev);  // thread-safe, never waits for the main thread
    wake_main_thread();
  }
}

void plat_paint(const plat_frame_view &frame) {
  repaint_posted = 0;
  int top = plat_invalid_top.exchange(-1);
  int bottom = plat_invalid_bottom.exchange(-1);
  if (window == nullptr || display_lost != 0 || frame.pixels == nullptr ||
      frame.palette == nullptr || top < 0)
    return;
  const int screen_width = frame.width, screen_height = frame.height;
  const uint8_t(*palette)[3] = frame.palette;
  SDL_Surface *surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return;
  top = std::max(top, 0);
  bottom = std::min({bottom, screen_height, surface->h});
  int width = std::min(screen_width, surface->w);
  if (bottom <= top || width <= 0) return;
  Uint32 colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = SDL_MapRGB(surface->format, palette[i][0], palette[i][1], palette[i][2]);
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  const int bpp = surface->format->BytesPerPixel;
  for (int y = top; y < bottom; ++y) {
    const uint8_t *src = frame.pixels + static_cast<long>(screen_height - y) * screen_width;
    uint8_t *dst = static_cast<uint8_t *>(surface->pixels) + static_cast<long>(y) * surface->pitch;
    if (bpp == 4) {
      Uint32 *d = reinterpret_cast<Uint32 *>(dst);
      for (int x = 0; x < width; ++x) d[x] = colours[src[x]];
    } else {
      for (int x = 0; x < width; ++x) SDL_memcpy(dst + x * bpp, &colours[src[x]], bpp);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_Rect rect{0, top, width, bottom - top};
  SDL_UpdateWindowSurfaceRects(window, &rect, 1);
}

void plat_post_quit() {
  quit_posted = 1;
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  SDL_PushEvent(&ev);
  wake_main_thread();
}

// Alt state as seen in the key events, so that characters typed with Alt
// held are dropped, as with a system key.
static bool alt_held = false;

static int keypad_vk(SDL_Scancode sc, bool numlock, bool &is_keypad) {
  is_keypad = true;
  static const struct { SDL_Scancode sc; int digit_vk; int nav_vk; } pad[] = {
      {SDL_SCANCODE_KP_0, VK_NUMPAD0, VK_INSERT}, {SDL_SCANCODE_KP_1, VK_NUMPAD1, VK_END},
      {SDL_SCANCODE_KP_2, VK_NUMPAD2, VK_DOWN},   {SDL_SCANCODE_KP_3, VK_NUMPAD3, VK_NEXT},
      {SDL_SCANCODE_KP_4, VK_NUMPAD4, VK_LEFT},   {SDL_SCANCODE_KP_5, VK_NUMPAD5, VK_CLEAR},
      {SDL_SCANCODE_KP_6, VK_NUMPAD6, VK_RIGHT},  {SDL_SCANCODE_KP_7, VK_NUMPAD7, VK_HOME},
      {SDL_SCANCODE_KP_8, VK_NUMPAD8, VK_UP},     {SDL_SCANCODE_KP_9, VK_NUMPAD9, VK_PRIOR},
  };
  for (const auto &p : pad)
    if (p.sc == sc) return numlock ? p.digit_vk : p.nav_vk;
  if (sc == SDL_SCANCODE_KP_PERIOD) return numlock ? VK_OTHER : VK_DELETE;
  is_keypad = false;
  return VK_NONE;
}

static int add(window_msg *msgs, int n, int max, const window_msg &m) {
  if (n < max) msgs[n++] = m;
  return n;
}

int plat_translate_event(const SDL_Event &ev, window_msg *msgs, int max_msgs) {
  int n = 0;
  window_msg m;
  switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym &k = ev.key.keysym;
      alt_held = (k.mod & KMOD_ALT) != 0;
      if (k.scancode == SDL_SCANCODE_LALT || k.scancode == SDL_SCANCODE_RALT)
        alt_held = ev.type == SDL_KEYDOWN;
      m.kind = ev.type == SDL_KEYDOWN ? MSG_KEYDOWN : MSG_KEYUP;
      m.released = ev.type == SDL_KEYUP;
      m.alt = alt_held;
      bool keypad = false;
      int vk = keypad_vk(k.scancode, (k.mod & KMOD_NUM) != 0, keypad);
      if (!keypad) {
        switch (k.sym) {
          case SDLK_UP: vk = VK_UP; m.extended = true; break;
          case SDLK_DOWN: vk = VK_DOWN; m.extended = true; break;
          case SDLK_LEFT: vk = VK_LEFT; m.extended = true; break;
          case SDLK_RIGHT: vk = VK_RIGHT; m.extended = true; break;
          case SDLK_HOME: vk = VK_HOME; m.extended = true; break;
          case SDLK_END: vk = VK_END; m.extended = true; break;
          case SDLK_PAGEUP: vk = VK_PRIOR; m.extended = true; break;
          case SDLK_PAGEDOWN: vk = VK_NEXT; m.extended = true; break;
          case SDLK_INSERT: vk = VK_INSERT; m.extended = true; break;
          case SDLK_DELETE: vk = VK_DELETE; m.extended = true; break;
          case SDLK_LSHIFT: case SDLK_RSHIFT: vk = VK_SHIFT; break;
          case SDLK_KP_ENTER: vk = VK_OTHER; m.extended = true; break;
          default:
            if (k.sym >= SDLK_F1 && k.sym <= SDLK_F12) vk = VK_F1 + (k.sym - SDLK_F1);
            else vk = VK_OTHER;
        }
      }
      m.vk = vk;
      n = add(msgs, n, max_msgs, m);
      if (ev.type == SDL_KEYDOWN && !alt_held) {
        // Keys whose character the text events do not carry.
        int ch = 0;
        switch (k.sym) {
          case SDLK_ESCAPE: ch = 27; break;
          case SDLK_RETURN: case SDLK_KP_ENTER: ch = 13; break;
          case SDLK_BACKSPACE: ch = (k.mod & KMOD_CTRL) ? 127 : 8; break;
          case SDLK_TAB: ch = 9; break;
          default:
            if ((k.mod & KMOD_CTRL) && k.sym >= SDLK_a && k.sym <= SDLK_z) ch = k.sym - SDLK_a + 1;
        }
        if (ch != 0) {
          window_msg c;
          c.kind = MSG_CHAR;
          c.ch = ch;
          n = add(msgs, n, max_msgs, c);
        }
      }
      break;
    }
    case SDL_TEXTINPUT: {
      if (alt_held) break;
      // UTF-8 to code points; the characters up to 255 become key codes.
      const unsigned char *s = reinterpret_cast<const unsigned char *>(ev.text.text);
      for (int i = 0; s[i] != 0 && i < SDL_TEXTINPUTEVENT_TEXT_SIZE;) {
        int cp = 0, len = 1;
        if (s[i] < 0x80) { cp = s[i]; }
        else if ((s[i] & 0xe0) == 0xc0) { cp = s[i] & 0x1f; len = 2; }
        else if ((s[i] & 0xf0) == 0xe0) { cp = s[i] & 0x0f; len = 3; }
        else { cp = s[i] & 0x07; len = 4; }
        for (int j = 1; j < len; ++j) {
          if (i + j >= SDL_TEXTINPUTEVENT_TEXT_SIZE || (s[i + j] & 0xc0) != 0x80) { cp = -1; len = j; break; }
          cp = (cp << 6) | (s[i + j] & 0x3f);
        }
        i += len;
        if (cp > 0 && cp < 256) {
          window_msg c;
          c.kind = MSG_CHAR;
          c.ch = cp;
          n = add(msgs, n, max_msgs, c);
        }
      }
      break;
    }
    case SDL_MOUSEMOTION:
      m.kind = MSG_MOUSEMOVE;
      m.x = std::max(ev.motion.x, 0);
      m.y = std::max(ev.motion.y, 0);
      n = add(msgs, n, max_msgs, m);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = ev.type == SDL_MOUSEBUTTONDOWN;
      if (ev.button.button == SDL_BUTTON_LEFT) m.kind = down ? MSG_LBUTTONDOWN : MSG_LBUTTONUP;
      else if (ev.button.button == SDL_BUTTON_RIGHT) m.kind = down ? MSG_RBUTTONDOWN : MSG_RBUTTONUP;
      else if (ev.button.button == SDL_BUTTON_MIDDLE) m.kind = down ? MSG_MBUTTONDOWN : MSG_MBUTTONUP;
      else break;
      m.x = std::max(ev.button.x, 0);
      m.y = std::max(ev.button.y, 0);
      n = add(msgs, n, max_msgs, m);
      break;
    }
    case SDL_MOUSEWHEEL: {
      int y = ev.wheel.y;
      if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      if (y == 0) break;
      m.kind = MSG_MOUSEWHEEL;
      m.wheel = y * 120;  // one notch, forward positive
      n = add(msgs, n, max_msgs, m);
      break;
    }
    case SDL_WINDOWEVENT:
      if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        m.kind = MSG_SIZE;
        n = add(msgs, n, max_msgs, m);
      } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
        // The whole window; the paint cuts the range to the frame buffer.
        plat_invalid_top = 0;
        plat_invalid_bottom = INT_MAX;
        m.kind = MSG_PAINT;
        n = add(msgs, n, max_msgs, m);
      } else if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
        m.kind = MSG_DESTROY;
        n = add(msgs, n, max_msgs, m);
      }
      break;
    default:
      if (repaint_event != 0 && ev.type == repaint_event) {
        m.kind = MSG_PAINT;
        n = add(msgs, n, max_msgs, m);
      }
      break;
  }
  return n;
}

int plat_get_messages(window_msg *msgs, int max_msgs) {
  for (;;) {
    if (display_lost != 0) {
      // The window went with its display: told once, as a closed window;
      // then only the quit that ends the loop is waited for.
      if (quit_posted != 0) return -1;
      if (!display_loss_told && max_msgs > 0) {
        display_loss_told = true;
        msgs[0] = window_msg{};
        msgs[0].kind = MSG_DESTROY;
        return 1;
      }
    } else {
      SDL_Event ev;
      if (SDL_PollEvent(&ev) != 0) {
        if (ev.type == SDL_QUIT && quit_posted) return -1;
        return plat_translate_event(ev, msgs, max_msgs);
      }
      if (display_lost != 0) continue;  // found out while SDL read the display
    }
    wait_for_events();
  }
}

}  // namespace ombrix
