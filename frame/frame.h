// Platform frame: start-up and shut-down, the window and its 8-bit frame
// buffer, numbered threads and their request/reply bytes, the seven counting
// semaphores, internal errors and the shutdown thread, time, keys, mouse,
// drawing and text, and the services every subsystem calls.
//
// Everything here is process-wide state and plain routines. Values that two
// threads share are std::atomic; ring indexes use acquire/release, flags and
// counters relaxed order.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace ombrix {

// ---------------------------------------------------------------- versions
inline constexpr const char *PROGRAM_VERSION = "Ombrix-02.45";

// ---------------------------------------------------------------- start-up
extern int screen_kind;               // 2: a window of our own
extern int port_driver_loaded;        // the parallel-port library is loaded
extern int cpu_count;                 // processors available to the process

// Input state written by the window procedure (main thread).
extern std::atomic<int> mouse_raw_x, mouse_raw_y;
extern std::atomic<uint8_t> mouse_left_down, mouse_right_down;
extern std::atomic<int> mouse_middle_down;
extern int shift_down;


// ---------------------------------------------------------------- threads
inline constexpr int THREAD_MAX = 21;
enum thread_no : int {
  THREAD_SOUNDCARD_INPUT = 0, THREAD_NET_RAW_INPUT = 1, THREAD_NET_FFT1_INPUT = 2,
  THREAD_FILE_INPUT = 3, THREAD_SDR14_INPUT = 4, THREAD_RX_OUTPUT = 5,
  THREAD_SCREEN = 6, THREAD_TX_INPUT = 7, THREAD_TX_PROCESS = 8,
  THREAD_WIDEBAND_DSP = 9, THREAD_NARROWBAND_DSP = 10, THREAD_USER_COMMAND = 11,
  THREAD_TX_TEST = 12, THREAD_TX_SCOPE = 13, THREAD_AD_INPUT_TEST = 14,
  THREAD_IQ_BALANCE = 15, THREAD_PULSE_LEVEL = 16, THREAD_FILTER_PULSE = 17,
  THREAD_UNIT_CALIBRATE = 18, THREAD_NET_SERVER = 19, THREAD_PERSEUS_INPUT = 20
};
// Request codes (controller -> thread) and reply codes (thread -> controller).
enum : uint8_t {
  THRQ_NONE = 0, THRQ_RUN = 2, THRQ_PAUSE = 4, THRQ_RESTART = 5, THRQ_HOLD = 11,
  THRQ_LEAVE = 255
};
enum : uint8_t {
  THRR_NONE = 0, THRR_CREATED = 1, THRR_RUNNING = 2, THRR_PAUSED = 4,
  THRR_SEM_WAIT = 7, THRR_HELD = 11, THRR_FINISHED = 12
};
extern std::atomic<uint8_t> thread_request[THREAD_MAX];
extern std::atomic<uint8_t> thread_reply[THREAD_MAX];
extern std::atomic<int> numbered_threads_running;
using thread_body = void (*)();
using thread_routine = void (*)();
// The body of each numbered thread, filled at start-up by the top layer (a
// missing body only follows the protocol).
extern thread_body thread_entries[THREAD_MAX];
// What the protocol asks of a thread's owner, registered at start-up: the
// routine that wakes a thread waiting on its device's own semaphore
// (threads 0 and 20); the routine a stop calls when the thread has not
// finished after 30 ms (thread 4 closes its USB receiver); and the routine
// stop_all_threads calls before it asks the threads to leave (the network
// closes its sockets, which ends every blocking socket call).
extern thread_routine thread_device_wake[THREAD_MAX];
extern thread_routine thread_stop_stalled[THREAD_MAX];
extern thread_routine stop_all_hook;
// 1 while the run's fft1 transforms come from the network (the run driver
// sets it at the run's start, clears it at the end; the mouse dispatch and
// the screen pause read it): no input thread then wakes the screen thread
// every 0.1 s, and presses on the wide and high-resolution graphs go to
// the narrowband thread.
extern std::atomic<int> fft1_from_network;
extern const int thread_wake_sem[THREAD_MAX];
extern const bool thread_highest_priority[THREAD_MAX];

void start_thread(int n);
void pause_thread(int n);
void resume_thread(int n);
void pause_screen_thread();
void stop_thread(int n);
// Waits in 10 ms steps until the screen thread, when it is part of the run,
// reports that it runs (2, 4 or 7). False when thread self is asked to leave
// (or the kill flag is set) meanwhile.
bool wait_for_screen_thread(int self);
void join_thread(int n);
void stop_all_threads();
// Body side of the protocol for a thread whose work is a loop: call at the
// top of each pass. Returns true while the thread should work; handles a
// pause (reply 4 until the request changes) in place. Returns false when the
// thread must leave; the caller then calls thread_leave(n).
bool thread_keep_running(int n);
// Reply 12, wait in 1 ms steps until the request is 0 (or the kill flag).
void thread_leave(int n);
// A body that only follows the protocol: runs until asked to leave. Thread
// bodies of stages not built yet use it.
void thread_protocol_only(int n);
// Best effort: raise the calling thread to the highest priority.
void set_thread_highest_priority();

// Unnumbered threads.
void mouse_thread_entry();
void shutdown_thread();

// ---------------------------------------------------------------- semaphores
// A counting semaphore: initial count 0, units beyond the maximum are lost,
// waits have no time-out.
class counting_sem {
 public:
  explicit counting_sem(int max_count = 1024);
  ~counting_sem();
  counting_sem(const counting_sem &) = delete;
  counting_sem &operator=(const counting_sem &) = delete;
  void post();       // one unit; lost when the count is at its maximum
  void wait();       // take one unit, waiting as long as needed
  bool try_wait();   // take one unit when there is one
  int count() const; // the units held now
 private:
  struct impl;
  impl *p_;
};
inline constexpr int SEM_MAX_COUNT = 1024;
// The seven numbered semaphores by what one unit of each means. 0 to 3
// live for one run, 4 and 5 from start-up to exit, 6 while the TX input
// runs.
enum sem_no : int {
  SEM_INPUT = 0,        // new input in timf1 or an fft1 transform from the network (wideband thread)
  SEM_TRANSFORMS = 1,   // new fft1 or fft2 transforms, or a 0.1 s tick (narrowband thread)
  SEM_AUDIO = 2,        // an audio buffer is ready (audio output thread)
  SEM_SCREEN = 3,       // the screen has work (screen thread)
  SEM_KEY = 4,          // a key is waiting in the key ring
  SEM_MOUSE = 5,        // a mouse event (mouse thread)
  SEM_MICROPHONE = 6,   // a microphone block is ready (TX processing thread)
  SEMAPHORE_COUNT = 7
};
extern std::atomic<counting_sem *> semaphores[SEMAPHORE_COUNT];
extern std::atomic<counting_sem *> shutdown_semaphore;
void sem_create(int n);
void sem_close(int n);
void sem_post(int n);
void sem_wait(int n);
void create_run_semaphores();
void close_run_semaphores();

// ---------------------------------------------------------------- screen jobs
// The change counters of the screen jobs: a producer in any thread
// increments the counter of the job it wants drawn (and releases semaphore
// SEM_SCREEN); the screen thread compares each with its own copy and runs
// the job's drawing routine when it moved.
enum screen_job : int {
  JOB_WG_REMADE = 0,          // the wide graph was remade: its waterfall starts again
  JOB_BG_WATERFALL_RESET,     // the baseband waterfall starts empty
  JOB_WG_SPECTRUM,            // the wide spectrum
  JOB_HIRES_SPECTRUM,         // the high-resolution spectrum
  JOB_BG_SPECTRUM,            // the baseband spectrum
  JOB_WG_WATERFALL_REDRAW,    // the whole wide waterfall
  JOB_BG_WATERFALL_REDRAW,    // the whole baseband waterfall
  JOB_CG_OSCILLOSCOPE,        // one block of the coherent graph's oscilloscope
  JOB_WG_BUTTONS,             // the wide graph's number boxes
  JOB_AFC_FRAME,              // the AFC graph's frame
  JOB_AFC_CURVE,              // the AFC graph's curves
  JOB_TIMF2_SCOPE,            // the timf2 oscilloscope
  JOB_HIRES_BLANKER,          // the blanker graph of the high-resolution window
  JOB_HIRES_FREQ_SCALE,       // the high-resolution frequency scale
  JOB_HIRES_DB_SCALE,         // the high-resolution dB scale
  JOB_BG_FREQ_SCALE,          // the baseband frequency scale
  JOB_WG_FREQ_SCALE,          // the wide frequency scale
  JOB_BG_LABELS,              // the baseband graph's labels
  JOB_POL_ELLIPSE,            // the polarisation ellipse
  JOB_RX_FREQUENCY,           // the receive frequency
  JOB_FG_DRAW,                // the frequency-control window
  JOB_CG_PICTURE,             // the coherent graph's picture
  JOB_HIRES_AFC_LINE,         // the AFC line in the high-resolution graph
  JOB_MG_SCALE,               // the meter graph's scale
  JOB_MG_TRACES,              // the meter graph's traces
  JOB_BG_KEYING_ROW,          // the baseband graph's keying row
  JOB_MOON_POSITION,          // the moon position of the EME window
  JOB_TG_VALUES,              // the TX window's values
  JOB_BG_WHEEL_STEP,          // the baseband graph's wheel step
  SCREEN_JOBS
};
extern std::atomic<int> screen_counts[SCREEN_JOBS];
// A new value of a job's counter: the screen thread draws it at its next
// pass.
inline void request_screen_job(int job) { screen_counts[job].fetch_add(1, std::memory_order_relaxed); }
// Advanced by every change that needs the narrowband chain rebuilt (a new
// main signal, a remade wide graph, an output resynchronisation) in any
// thread; the narrowband thread compares it with its own copy.
extern std::atomic<int> narrowband_restart_count;

// ---------------------------------------------------------------- internal errors
extern std::atomic<int> internal_error_code;
extern std::atomic<int> kill_all_flag;
void omberr(int number);
// The internal-error screen (mode 1 from the shutdown thread, mode 2 after
// threads failed to stop): "INTERNAL ERROR: %d" and its text.
void show_internal_error(int mode);

// ---------------------------------------------------------------- time
extern std::atomic<double> last_now_seconds;
double now_seconds();
int ms_of_day();
int ms_of_day_from(int hour, int minute, int second, int millisecond);
int utc_seconds();
int utc_seconds_from(int year, int month, int day, int hour, int minute, int second);
void process_cpu_time(double &cpu, double &elapsed);
double cpu_load_start_time();
void sleep_us(int microseconds);
void yield_cpu();

// ---------------------------------------------------------------- keys
// Key codes from 256 up.
enum key_code : int {
  KEY_UP = 256, KEY_DOWN = 257, KEY_RIGHT = 258, KEY_LEFT = 259, KEY_HOME = 260,
  KEY_INSERT = 261, KEY_DELETE = 262, KEY_END = 263, KEY_PAGE_UP = 264,
  KEY_PAGE_DOWN = 265, KEY_F1 = 267, KEY_F2 = 268, KEY_F3 = 269, KEY_F4 = 270,
  KEY_F5 = 271, KEY_F6 = 272, KEY_F7 = 273, KEY_F8 = 274, KEY_F9 = 275,
  KEY_F11 = 278, KEY_F12 = 279, KEY_SHIFT_F1 = 280, KEY_SHIFT_F2 = 281,
  KEY_SHIFT_F3 = 283, KEY_SHIFT_F4 = 284, KEY_SHIFT_F5 = 285, KEY_SHIFT_F6 = 286,
  KEY_SHIFT_F7 = 287, KEY_SHIFT_F8 = 288
};
inline constexpr int KEY_RING_SIZE = 64;
extern int key_ring[KEY_RING_SIZE];
extern std::atomic<int> key_ring_write, key_ring_read;
extern std::atomic<int> current_key;
void push_key(int code);
void await_key();
void await_key_refresh();
void poll_key();
void flush_keys();
void flush_and_await_key();
int to_upper(int c);
// 1 while the memory of a run is allocated (set by the wideband chain's
// plan, cleared when it is released): key G then saves the screen and is
// consumed; otherwise it saves the screen and stays the key 'G'.
extern std::atomic<int> run_memory_allocated;
void normalise_key();
void await_key_normalised();
void await_key_upper();

// ---------------------------------------------------------------- mouse
extern std::atomic<int> mouse_x, mouse_y;
extern std::atomic<uint8_t> left_button_prev, right_button_prev;
extern std::atomic<int> left_click_state, right_click_state;
extern std::atomic<int> mouse_owner;
extern std::atomic<int> mouse_action;
using mouse_routine = void (*)();
extern std::atomic<mouse_routine> mouse_continue;
extern std::atomic<mouse_routine> number_field_done;
extern std::atomic<uint8_t> mouse_thread_state;
inline constexpr int WINDOW_TABLE_SIZE = 50;
inline constexpr int WINDOW_TABLE_MAX = 49;
enum window_type : int {
  WIN_WIDE = 1, WIN_HIRES = 2, WIN_AFC = 5, WIN_BASEBAND = 6, WIN_POL = 7,
  WIN_COHERENT = 8, WIN_EME = 9, WIN_FREQ_CONTROL = 10, WIN_METER = 11, WIN_TX = 12
};
struct window_entry { int type, x1, x2, y1, y2; };
extern window_entry window_table[WINDOW_TABLE_SIZE];
extern std::atomic<int> window_count;
// Registers a window at index window_count and returns that slot; internal
// error 89 (and -1) when the table would pass 49 entries.
int register_window(int type, int x1, int x2, int y1, int y2);
// The routines of each window type (window_table types 1 to 12), filled by
// each window's code at start-up or when it is made; an empty entry does
// nothing. For F1 (window_help): the window's help routine, which picks a
// topic from the button under the mouse and calls help_message (or does
// nothing for a negative topic), and the routine that outlines its buttons
// and help areas with draw_window_outlines. For a press that the mouse
// thread hands to the thread serving the window: the left-press and the
// right-press routine, each of which chooses mouse_action and
// mouse_continue or leaves mouse_action 0.
inline constexpr int WINDOW_TYPES = 13;
struct window_routines {
  void (*help)();
  void (*outline_buttons)();
  void (*press)();
  void (*right_press)();
};
extern window_routines window_routine_table[WINDOW_TYPES];

void mouse_thread();
void stop_mouse_thread();
void read_mouse();
void latch_mouse();
void find_mouse_window();
void mouse_button_state();
// The rest of a mouse service once a press routine chose its action: the
// continue routine (unless a number is being typed), a completed typed
// number, and the owner given up when no action is left. False when the kill
// flag was set by one of the routines.
bool mouse_continue_step();
void reset_mouse_actions();
void clear_mouse_action();
void end_action_on_release();

// ---------------------------------------------------------------- platform hooks
// Points at which a platform may need work of its own; here they do nothing.
void exit_hook();
void run_start_hook();
void tx_started_hook();
void tx_input_stop_hook();
void tx_closed_hook();
int tx_output_queued();
int tx_input_queued();
void screen_paused_hook();
void mouse_moved_hook();
void draw_area_hook(int left, int right, int top, int bottom);
void file_sync_hook();
void parport_begin_hook();
void parport_end_hook();
void user_key_q_hook();
void user_key_u_hook();
void moon_update_hook();
void unhandled_command_hook();

// ---------------------------------------------------------------- run hooks
// Routines of the layers above that the stages below call at fixed points
// of a run, added at start-up (an added routine is not added twice) and
// called in the order they were added: the resets of every subsystem's run
// state when the run's "fft1,fft2" plan is made, and the release of every
// memory plan besides that one (each checks its guards and frees its plan)
// when the run's memory is released.
void add_run_reset(thread_routine reset);
void add_run_release(thread_routine release);
void run_resets();
void run_releases();
// A message in the wide graph for the stages below the graph windows: the
// text in colour 15, right-aligned in the wide graph, `rows` text rows above
// its last text row. The graph windows register the routine that draws it;
// without one nothing is drawn.
void wg_message(const char *text, int rows);
extern void (*wg_message_routine)(const char *text, int rows);

// ---------------------------------------------------------------- diagnostic log
// The diagnostic log: null while none is open; every writer tests it.
extern std::FILE *dump_file;
void debug_log_line(const char *text);
// Writes printf-style text to the diagnostic log when one is open, and
// flushes it.
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- frame buffer
extern int screen_width, screen_height, screen_size;
extern uint8_t *screen_pixels;            // bottom-up rows, one palette index per pixel
extern std::atomic<int> dirty_min, dirty_max;
extern uint8_t palette[256][3];           // 6-bit BGR as initialised, 8-bit RGB after convert_palette
extern const uint8_t waterfall_ramp[23];
extern uint8_t box_colour;
// Start-up conversion of the palette table to 8-bit red, green, blue (once).
void convert_palette();
void palette_entry(int colour, int &red, int &green, int &blue);
void fill_box(int x, int y, int width, int height, int colour);
void get_box(int x, int y, int width, int height, uint8_t *destination);
void put_box(int x, int y, int width, int height, const uint8_t *source);
void hline(int x1, int y, int x2, int colour);
void draw_line(int x1, int y1, int x2, int y2, int colour);
void set_pixel(int x, int y, int colour);
void clear_screen();
void refresh_screen();
void clear_rows(int row_a, int row_b);
struct box { int x1, x2, y1, y2; };
// Whether pixel (x, y) lies in the box, edges included.
inline bool inside(const box &b, int x, int y) {
  return x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2;
}
void draw_labelled_box(const box &b, const char *label);
void draw_bar_segment(int x1, int x2, int y_base, int y_new, int y_old, int colour,
                      uint8_t *scratch);
// Allocates a frame buffer of the given size (screen_width is rounded down to
// a multiple of 4) and empties the dirty range. Start-up and tests call it.
void make_frame_buffer(int width, int height);

// ---------------------------------------------------------------- text and font
extern uint8_t *font_glyphs;
extern int glyph_width, glyph_height, glyph_bytes, char_spacing, line_spacing;
extern int text_width, text_height, screen_last_col, screen_last_line, screen_last_x;
// Source bitmaps of codes 0 to 159: one byte per row, MSB leftmost.
extern const uint8_t font_8x8[160][8];
extern const uint8_t font_8x12[160][12];
extern const uint8_t font_8x13[160][13];
void init_font(int font_scale);
void set_text_colour(int colour);
void screen_text(int column, int row, const char *text);
void screen_text_px(int x, int y, const char *text);
void debug_counter_left(const char *label);
void debug_counter_middle(const char *label);
void debug_counter(const char *label);

// ---------------------------------------------------------------- line editors
// Blocking editors at (column, row) of the character grid; they wait for
// keys with await_key_refresh and return at once when kill_all_flag is set.
// Erase keys: 8, 127 and Left.
// A file name of at most 79 characters (buffer of at least 80 bytes);
// returns its length at Enter, 0 on kill_all_flag.
int edit_file_name(int column, int row, char *buffer);
// Free text of characters 32 to 122, at most 78, with a '_' cursor.
int edit_text_line(int column, int row, char *buffer);
// Integer field of width 1 to 15 (else internal error 8 and min); returns the
// value typed at Enter (raised to min), min on F1 or when kill_all_flag is set.
int edit_int(int column, int row, int width, int minimum, int maximum);
float edit_float(int column, int row, int width, float minimum, float maximum);

// The number or text field of a running mode (one at a time). The owner sets
// number_field_mode (3 integer, 4 text, 5 float), number_field_len,
// number_field_x and number_field_y, then calls start_number_field; the user
// command thread hands each key to edit_number_field; Enter adds 128 to the
// mode, and the owner reads entered_int, entered_float or the first
// number_field_pos characters of number_field_text.
inline constexpr int NUMBER_FIELD_SIZE = 80;
extern std::atomic<int> number_field_mode;
extern char number_field_text[NUMBER_FIELD_SIZE];
extern int number_field_len, number_field_pos, number_field_x, number_field_y;
extern int entered_int;
extern float entered_float;
void start_number_field();
void edit_number_field();

// ---------------------------------------------------------------- serial port
void serial_close();

// ---------------------------------------------------------------- memory plans
// One declared array of a plan. The plan's owner provides a table with room
// for its arrays plus the end mark (size -1, name = the plan's name).
using mem_store_fn = void (*)(void *where, void *array);
struct mem_plan_record {
  void *where;         // the pointer variable that receives the array's address
  mem_store_fn store;  // stores the address into *where with its own type
  const char *name;    // end mark only: the plan's name
  int64_t size;        // bytes, a multiple of 16; -1 marks the end
  int64_t lead_in;     // bytes in front of the array, a multiple of 16
  int32_t id;          // names the array in error reports
};
extern int memalloc_no;  // arrays declared in the current plan
void mem_begin(mem_plan_record *table, int capacity);
void mem_declare_raw(int id, void *where, mem_store_fn store, int64_t size, int64_t lead_in);
// Declares an array of the current plan: *where is set by mem_allocate.
template <class T>
void mem_declare(int id, T **where, int64_t size, int64_t lead_in) {
  mem_declare_raw(id, where, [](void *w, void *a) { *static_cast<T **>(w) = static_cast<T *>(a); },
                  size, lead_in);
}
// Allocates the current plan as one block; returns its size in bytes, 0 when
// nothing was allocated (out of memory, a total too large, an internal error).
int64_t mem_allocate(void **block, const char *plan_name);
// Compares every guard of the plan; a damaged one is reported and raises
// internal error 1240. Frees nothing.
void mem_check(int call_no, const mem_plan_record *table, void *const *block);
// Frees a block (when not null) and returns null.
void *free_and_null(void *p);

// ---------------------------------------------------------------- data-file names
// Recordings, audio files and screen dumps go here unless their name holds a
// directory of its own.
inline constexpr const char *DATA_DIRECTORY = "ombrix_data/";
// Completes a file name the user typed: appends the extension (".raw",
// ".wav", ".gif") in the name's buffer unless the name already ends in it
// (case-sensitive), and writes the full path to out: the name as it is when
// it holds a '/', else the directory followed by the name. Returns 0, or -1
// (out empty) when the completed name or the path does not fit its buffer.
int make_data_path(char *name, size_t name_size, const char *extension, const char *directory,
                   char *out, size_t out_size);
// The screen for a file that cannot be created, at text rows row + 4 to
// row + 7; waits for a key.
void file_create_error(const char *path, int row);

// ---------------------------------------------------------------- GIF screen dump
// Key G: pauses the drawing thread, asks for a file name over the top left
// corner and saves the screen as a GIF87a file in the data directory (Enter
// at once skips); the screen is restored afterwards.
void save_screen_gif();
// Who draws the screen while the current mode runs, as the screen dump asks
// it: the numbered thread it pauses while it saves, and whether the screen
// is cleared afterwards instead of restored (a drawing that redraws it
// whole). Registered at start-up by the run control; without it the screen
// thread is paused and the screen restored.
struct screen_owner {
  int thread;
  bool clear_after;
};
extern screen_owner (*screen_owner_now)();
// The GIF writer. Each call returns 0, 2 for a failed file write or 3 for
// missing memory. gif_create writes the signature and the screen descriptor
// to the open file and makes a zeroed colour table for the colours;
// gif_compress_image writes the table, the image and its LZW data (a
// negative width or height means the whole screen); gif_close writes the
// trailer and closes the file.
using gif_pixel_source = int (*)(int x, int y);
int gif_create(std::FILE *file, int width, int height, int colours, int resolution);
void gif_set_color(int number, int red, int green, int blue);
int gif_compress_image(int left, int top, int width, int height, gif_pixel_source source);
int gif_close();
int gif_write_block(const void *data, int n);
int gif_write_byte(int b);
int gif_write_word(int w);

// ---------------------------------------------------------------- graph-window geometry
// The edges every window record begins with (pixels, y counted from the
// top, both edges inside the window).
struct window_edges {
  int32_t ytop, ybottom, xleft, xright;
  bool operator==(const window_edges &) const = default;
};
template <class R>
window_edges edges_of(const R &r) {
  return {r.ytop, r.ybottom, r.xleft, r.xright};
}
template <class R>
void store_edges(R &r, const window_edges &e) {
  r.ytop = e.ytop;
  r.ybottom = e.ybottom;
  r.xleft = e.xleft;
  r.xright = e.xright;
}
// The minimum width (xright - xleft) and height (ybottom - ytop) of the
// window being placed; its maker sets them before the size helpers.
extern int win_min_width, win_min_height;
// Replaces n (at least 1) by the smallest power of two 2^k >= n and returns
// k; below 1 gives 1 and 0; above 2^30 leaves n and returns -1.
int round_up_pow2(int &n);
// Raises a scale step to the series 2, 5, 10 x 10^n (a step of exactly 10^n
// with n >= 1 stays; 1 becomes 2); returns the leading digit 1, 2 or 5.
int round_to_125(double &step);
// A one-character button centred on (x, y); its box goes to table[index].
void draw_button(int x, int y, box *table, int index, int c);
// Exactly the minimum size about the window's centre, moved inside the screen.
void set_min_window_size(window_edges &r);
// At least the minimum size and inside the screen.
void limit_window_size(window_edges &r);
// Moves the cheapest edge of a so that a no longer overlaps b, then limits a.
void avoid_overlap_edges(window_edges &a, const window_edges &b);
void draw_window_frame(const window_edges &r, int colour);
void draw_frame_with_yborder(const window_edges &r, int yborder, int colour);
// The same on a window record.
template <class R>
void set_min_window_size(R &r) {
  window_edges e = edges_of(r);
  set_min_window_size(e);
  store_edges(r, e);
}
template <class R>
void limit_window_size(R &r) {
  window_edges e = edges_of(r);
  limit_window_size(e);
  store_edges(r, e);
}
template <class A, class B>
void avoid_overlap(A &a, const B &b) {
  if (static_cast<const void *>(&a) == static_cast<const void *>(&b)) return;
  window_edges e = edges_of(a);
  avoid_overlap_edges(e, edges_of(b));
  store_edges(a, e);
}
template <class R>
void draw_window_frame(const R &r, int colour) {
  draw_window_frame(edges_of(r), colour);
}
template <class R>
void draw_frame_with_yborder(const R &r, int colour) {
  draw_frame_with_yborder(edges_of(r), r.yborder, colour);
}

// ---------------------------------------------------------------- help and error texts
// Text files of the working directory: a version number in the first 6
// bytes, then entries "[number]text" up to the next '['.
inline constexpr const char *HELP_FILE = "help.omb";
inline constexpr const char *ERROR_FILE = "errors.omb";
inline constexpr int HELP_FILE_VERSION = 11;
inline constexpr int ERROR_FILE_VERSION = 22;
extern const char *help_file_path;  // the file show_info_text reads
// Writes entry n of help_file_path from text row `row` on (type 0: to the
// console and the diagnostic log; 1 and 2: the screen) and advances row by
// the lines written. A missing file, a wrong version or a missing entry is
// written in place of the text. Type 1 with wait 1 ends with "Press any key"
// and a key; type 2 with the exit hint.
void show_info_text(int &row, int n, int type, int version, int wait);
// Clears the screen and shows help topic `topic` (nothing when negative),
// then topic 1, the general key help; waits for a key; current_key := 0.
void help_message(int topic);
// F1 during a run: the help of the window under the mouse, or else the
// outlines of every window and button flash until a key.
void window_help();
// A screen for something the menu offers that is not built yet: "%s is not
// built yet." and "Press any key", then a key.
void show_not_built(const char *what);
extern int outline_phase;  // the edge drawn in colour 12: 0 top, 1 left, 2 bottom, 3 right
void draw_window_outlines(int x1, int y1, int x2, int y2);

}  // namespace ombrix
