// Start-up, the window procedure and the message loop.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "params/params.h"
#include "app/app.h"
#include "eme/eme.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "net/net.h"
#include "platform/platform.h"
#include "platform/port.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {


void init_globals() {
  kill_all_flag = 0;
  internal_error_code = 0;
  display_change_count = 0;
  for (int n = 0; n < THREAD_MAX; ++n) {
    thread_request[n] = 0;
    thread_reply[n] = 0;
  }
  numbered_threads_running = 0;
  key_ring_read = 0;
  key_ring_write = 0;
  mouse_left_down = 0;
  mouse_right_down = 0;
  left_button_prev = 0;
  right_button_prev = 0;
  parport_present = 0;
  memblock_fft1_fft2 = nullptr;
  memblock_blanker = nullptr;
  waterfall = nullptr;
  bg_waterfall = nullptr;
  rx_output_staging = nullptr;
  tx_output_buffer = nullptr;
  font_glyphs = nullptr;
  dx_table = nullptr;
  rx_output_cb_state = -1;
  rx_output_state = -1;
  usb_device_state = -1;
  tx_input_fd = -1;
  tx_output_fd = -1;
  rx_output_bufbytes = 0;
  tx_block_bytes = 0;
  net_receiver_count = 0;
  net_last_report = 0;
  net_errors = 0;
  setup_log_on = 0;
  for (auto &s : net_sockets) s = -1;
  for (auto &s : net_send) s = net_send_state{};  // counters, fill positions, offsets
  for (int i = 0; i < NET_FREQ_SLOTS; ++i) {
    net_freq_table[i] = -1;
    net_freq_time[i] = -1;
    net_markers[i] = -1;
  }
}

int map_keydown(const window_msg &m) {
  if (m.extended) {
    switch (m.vk) {
      case VK_PRIOR: return KEY_PAGE_UP;
      case VK_NEXT: return KEY_PAGE_DOWN;
      case VK_END: return KEY_END;
      case VK_HOME: return KEY_HOME;
      case VK_LEFT: return KEY_LEFT;
      case VK_UP: return KEY_UP;
      case VK_RIGHT: return KEY_RIGHT;
      case VK_DOWN: return KEY_DOWN;
      case VK_INSERT: return KEY_INSERT;
      case VK_DELETE: return KEY_DELETE;
      default: return 0;
    }
  }
  if (m.alt) return 0;
  if (m.vk == VK_SHIFT) {
    shift_down = 1;
    return 0;
  }
  if (m.vk >= VK_NUMPAD0 && m.vk <= VK_NUMPAD9) return 0;  // the digit comes as a character
  switch (m.vk) {  // keypad navigation keys with NumLock off
    case VK_INSERT: return '0';
    case VK_END: return '1';
    case VK_DOWN: return '2';
    case VK_NEXT: return '3';
    case VK_LEFT: return '4';
    case VK_CLEAR: return '5';
    case VK_RIGHT: return '6';
    case VK_HOME: return '7';
    case VK_UP: return '8';
    case VK_PRIOR: return '9';
    default: break;
  }
  if (m.vk >= VK_F1 && m.vk <= VK_F12) {
    int f = m.vk - VK_F1 + 1;
    if (shift_down == 0) {
      if (f <= 9) return KEY_F1 + f - 1;
      if (f == 11) return KEY_F11;
      if (f == 12) return KEY_F12;
      return 0;
    }
    static const int shifted[8] = {KEY_SHIFT_F1, KEY_SHIFT_F2, KEY_SHIFT_F3, KEY_SHIFT_F4,
                                   KEY_SHIFT_F5, KEY_SHIFT_F6, KEY_SHIFT_F7, KEY_SHIFT_F8};
    return f <= 8 ? shifted[f - 1] : 0;
  }
  return 0;
}

// ESC, a closed or lost window, or any character while the system stops:
// release the shutdown thread, wait until it has set the kill flag, wake a
// waiting key reader, give the numbered threads up to a second, and end the
// message loop.
static void esc_road() {
  if (counting_sem *s = shutdown_semaphore.load()) s->post();
  if (counting_sem *s = sndin_sem.load()) s->post();
  while (!kill_all_flag) sleep_us(3000);
  push_key(0);
  double t0 = now_seconds();
  while (numbered_threads_running != 0 && now_seconds() - t0 < 1.0) sleep_us(3000);
  plat_post_quit();
}

static void mouse_wheel(int delta) {
  if (mouse_middle_down == 0) {
    if (delta < 0) step_frequency_up();
    else step_frequency_down();
    return;
  }
  int step = bg.mouse_wheel_step;
  if (delta < 0) {
    if (step < 30) ++step;
  } else {
    if (step > -30) --step;
    if (step < 0 && !afc_on()) step = 0;
  }
  bg.mouse_wheel_step = step;
  request_screen_job(JOB_BG_WHEEL_STEP);
  save_window_record(2);
}

int window_proc(const window_msg &m) {
  switch (m.kind) {
    case MSG_CREATE: return 0;
    case MSG_DESTROY:
      // A closed or lost window ends the program as ESC does: the numbered
      // threads are stopped first, so that the files they write are whole.
      esc_road();
      return 0;
    case MSG_SIZE:
      dirty_min = 0;
      dirty_max = screen_size - 1;
      return 1;
    case MSG_PAINT: {
      // The rows are copied whole: no thread draws into them meanwhile.
      std::lock_guard<std::recursive_mutex> g(screen_lock);
      plat_paint({screen_pixels, screen_width, screen_height, palette});
      return 0;
    }
    case MSG_KEYDOWN: {
      int code = map_keydown(m);
      if (code != 0) push_key(code);
      if (!m.extended && !m.alt && (m.vk == VK_SHIFT || (m.vk >= VK_NUMPAD0 && m.vk <= VK_NUMPAD9)))
        return 0;
      return code != 0 ? 0 : 1;
    }
    case MSG_KEYUP:
      if (m.vk == VK_SHIFT && m.released) shift_down = 0;
      return 1;
    case MSG_CHAR:
      if (m.ch == 27 || kill_all_flag) {
        esc_road();
        return 0;
      }
      push_key(m.ch);
      return 1;
    case MSG_MOUSEMOVE:
      mouse_raw_x = m.x >= screen_width ? screen_width - 1 : m.x;
      mouse_raw_y = m.y >= screen_height ? screen_height - 1 : m.y;
      sem_post(SEM_MOUSE);
      return 1;
    case MSG_LBUTTONDOWN:
    case MSG_LBUTTONUP:
      mouse_button_event(false, m.kind == MSG_LBUTTONDOWN);
      sem_post(SEM_MOUSE);
      return 1;
    case MSG_RBUTTONDOWN:
    case MSG_RBUTTONUP:
      mouse_button_event(true, m.kind == MSG_RBUTTONDOWN);
      sem_post(SEM_MOUSE);
      return 1;
    case MSG_MBUTTONDOWN:
    case MSG_MBUTTONUP:
      mouse_middle_down = m.kind == MSG_MBUTTONDOWN;
      return 1;
    case MSG_MOUSEWHEEL:
      mouse_wheel(m.wheel);
      return 1;
    default: return 1;
  }
}

static int count_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// Starts an unnumbered thread; false when the system refuses.
static bool start_detached(void (*entry)()) {
  try {
    std::thread(entry).detach();
    return true;
  } catch (...) {
    return false;
  }
}

int screen_share_refused(int width, int height, int font_scale) {
  int tw = 0, th = 0;
  font_cell_size(font_scale, tw, th);
  // The window's right and bottom edges lie inside the screen.
  if (width < BG_MIN_COLUMNS * tw + 1) return UI_SLOT_SCREEN_WIDTH;
  if (height < std::max(ad_test_min_height(th), BG_MIN_ROWS * th + 1))
    return UI_SLOT_SCREEN_HEIGHT;
  return -1;
}

static std::thread mouse_thread_handle;

// 1 while the driver thread runs main_menu; the window is taken down only
// once it has left (it draws and refreshes to the last).
static std::atomic<int> driver_running{0};

// The parallel port's driver: the port at ui "parport" (Linux ppdev, or
// the simulated port that OMBRIX_SIM_PARPORT asks for). A port that does
// not open leaves the driver unloaded, and the console says why.
static void load_port_driver() {
  port_driver_loaded = 0;
  port_in_entry = nullptr;
  port_out_entry = nullptr;
  plat_port_simulate_from_env();
  if (ui.parport == 0) return;
  if (!plat_port_open(ui.parport)) {
    std::printf("\nParallel port %d not opened: %s\n", ui.parport, plat_port_error);
    std::fflush(stdout);
    return;
  }
  port_in_entry = plat_port_in;
  port_out_entry = plat_port_out;
  port_driver_loaded = 1;
}

static int exit_sequence() {
  // The driver thread leaves main_menu once the kill flag is set; a driver
  // that still runs after a second is left behind the closed window (its
  // repaint requests are refused then).
  for (int i = 0; i < 1000 && driver_running != 0; ++i) sleep_us(1000);
  exit_hook();
  serial_close();
  plat_port_close();
  plat_destroy_window();
  plat_video_quit();
  if (dump_file != nullptr) {
    std::fclose(dump_file);
    dump_file = nullptr;
  }
  return internal_error_code;
}

int win_main() {
  dump_file = nullptr;
  if (const char *log = std::getenv("OMBRIX_LOG"); log != nullptr && *log != 0)
    dump_file = std::fopen(log, "w");
  dirty_min = 2147483647;
  dirty_max = 0;
  screen_kind = 2;
  now_seconds();  // the clock's base
  register_subsystems();
  if (read_par_userint() != 0) return exit_sequence();
  int desktop_w = 0, desktop_h = 0;
  if (!plat_video_init(desktop_w, desktop_h)) {
    std::printf("\nGetWindowRect(...) failed");
    std::fflush(stdout);
    return 0;
  }
  // The screen share of "par_userint" must leave room for every screen of
  // the program; a share that does not is refused like any other value,
  // and the first-run questions ask again.
  int width = 0, height = 0;
  for (;;) {
    width = static_cast<int>(int64_t{desktop_w} * ui.screen_width / 100) & ~3;
    height = static_cast<int>(int64_t{desktop_h} * ui.screen_height / 100);
    const int refused = screen_share_refused(width, height, ui.font_scale);
    if (refused < 0) break;
    if (refuse_par_userint(refused) != UI_READ_OK) return exit_sequence();
  }
  if (ui.process_priority != 0) (void)setpriority(PRIO_PROCESS, 0, -5);  // best effort
  serial_close();
  init_globals();
  int outer_w = static_cast<int>(width + 0.05 * desktop_w);
  int outer_h = static_cast<int>(height + 0.05 * desktop_h);
  if (width < 4 || height < 2 || !plat_create_window(outer_w, outer_h, PROGRAM_VERSION)) {
    std::printf("\nCreateWindow(...) failed");
    std::fflush(stdout);
    return 0;
  }
  sndin_open[0] = 0;
  sndin_open[1] = 0;
  load_port_driver();
  cpu_count = count_processors();
  make_frame_buffer(width, height);
  init_font(ui.font_scale);
  if (internal_error_code != 0) return exit_sequence();
  convert_palette();
  mouse_middle_down = 0;
  shutdown_semaphore = new counting_sem(SEM_MAX_COUNT);
  if (!start_detached(shutdown_thread)) {
    omberr(1201);
    return exit_sequence();
  }
  set_processor_flags(cpu_features());
  run_status = 0;
  sem_create(SEM_KEY);
  parport_detect();
  if (kill_all_flag) return exit_sequence();
  driver_running = 1;
  if (!start_detached(driver_thread)) {
    driver_running = 0;
    omberr(1201);
  }
  sem_create(SEM_MOUSE);
  try {
    mouse_thread_handle = std::thread(mouse_thread_entry);
  } catch (...) {
    omberr(1201);
  }
  window_msg msgs[16];
  for (;;) {
    int n = plat_get_messages(msgs, 16);
    if (n < 0) break;
    for (int i = 0; i < n; ++i) window_proc(msgs[i]);
  }
  stop_mouse_thread();
  if (mouse_thread_handle.joinable()) mouse_thread_handle.join();
  return exit_sequence();
}

void driver_thread() {
  main_menu();
  driver_running = 0;
}

}  // namespace ombrix
