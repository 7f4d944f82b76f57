// The 8-bit frame buffer, its palette, the dirty range and the drawing
// primitives, and the kind of screen and processors start-up found.
//
// The buffer is a bottom-up bitmap of screen_height + 1 rows: byte 0 is the
// leftmost pixel of the lowest row, and pixel (x, y) with y counted from the
// top is byte (screen_height - y) * screen_width + x. Every primitive tests
// its bytes against the buffer before it writes; a refusal is an internal
// error. Indexes are computed in 64 bits so that no argument can wrap around
// into a valid index.

#include <climits>
#include <mutex>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "platform/platform.h"

namespace ombrix {

// Keeps one shared byte-per-pixel picture and turns drawing calls into changes to it. A drawing
// call converts its coordinates to byte indexes, refuses those outside the buffer, writes under
// screen_lock and widens a single dirty byte range. refresh_screen later turns that range into
// screen rows, hands them to the platform to repaint and empties the range. make_frame_buffer has
// to run first: while screen_size is 0 the primitives refuse their pixels. The lock is recursive
// because some routines call others while holding it.
int screen_kind = 0;
int port_driver_loaded = 0;
int cpu_count = 1;

int screen_width = 0;
int screen_height = 0;
int screen_size = 0;
uint8_t *screen_pixels = nullptr;
std::recursive_mutex screen_lock;
// INT_MAX with 0 is the empty range: the minimum lies above the maximum, so refresh_screen finds
// nothing to do and the first write replaces the minimum.
std::atomic<int> dirty_min{INT_MAX};
std::atomic<int> dirty_max{0};
uint8_t box_colour = 7;

// 6-bit components in the order blue, green, red until convert_palette.
uint8_t palette[256][3] = {
    {0, 0, 0},    {42, 0, 0},   {0, 42, 0},   {42, 42, 0},   // 0-3
    {0, 0, 42},   {42, 0, 42},  {0, 21, 42},  {42, 42, 42},  // 4-7
    {21, 21, 21}, {63, 21, 21}, {21, 63, 21}, {63, 63, 21},  // 8-11
    {21, 21, 63}, {63, 21, 63}, {21, 63, 63}, {63, 63, 63},  // 12-15
    {0, 23, 0},   {5, 5, 5},    {8, 8, 8},    {11, 11, 11},  // 16-19
    {14, 14, 14}, {17, 17, 17}, {20, 20, 20}, {24, 24, 24},  // 20-23
    {28, 28, 28}, {32, 32, 32}, {36, 36, 36}, {40, 40, 40},  // 24-27
    {45, 45, 45}, {50, 50, 50}, {56, 56, 56}, {8, 24, 26},   // 28-31
    {32, 63, 32}, {18, 0, 0},   {23, 0, 0},   {0, 0, 23},    // 32-35
    {8, 0, 0},    {16, 0, 0},   {24, 0, 0},   {26, 10, 0},   // 36-39
    {28, 15, 0},  {29, 22, 0},  {23, 28, 0},  {20, 33, 0},   // 40-43
    {5, 35, 0},   {0, 40, 10},  {0, 40, 30},  {0, 35, 37},   // 44-47
    {0, 33, 48},  {0, 28, 50},  {0, 22, 52},  {0, 15, 58},   // 48-51
    {10, 10, 63}, {20, 20, 63}, {31, 31, 63}, {43, 43, 63},  // 52-55
    {14, 41, 34}, {18, 18, 0},                               // 56-57
    // 58 to 255 are black.
};

// Indexes into palette, not colours: black, then entries 36 to 55 in order, then white (15) twice.
const uint8_t waterfall_ramp[23] = {0,  36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                    47, 48, 49, 50, 51, 52, 53, 54, 55, 15, 15};

namespace {

// Widens the dirty range to cover bytes lo to hi; the caller holds the
// screen lock.
void widen_dirty(int64_t lo, int64_t hi) {
  if (lo < dirty_min.load(std::memory_order_relaxed))
    dirty_min.store(static_cast<int>(lo), std::memory_order_relaxed);
  if (hi > dirty_max.load(std::memory_order_relaxed))
    dirty_max.store(static_cast<int>(hi), std::memory_order_relaxed);
}

// The byte of pixel (x, y).
int64_t pixel_index(int64_t x, int64_t y) {
  // With a 640 by 480 screen, pixel (0, 0) is byte 307200 and y = 480 is the extra lowest row,
  // starting at byte 0.
  return (static_cast<int64_t>(screen_height) - y) * screen_width + x;
}

// Tests the byte and not x itself: an x equal to screen_width gives the first pixel of the row
// above, so callers keep x within the row.
bool byte_in_buffer(int64_t index) { return index >= 0 && index < screen_size; }

// The box test shared by fill_box, get_box and put_box: true when the box
// lies in the buffer; index is the first byte of its top row.
bool box_in_buffer(int x, int y, int width, int height, int64_t &index) {
  index = pixel_index(x, y);
  // The lowest row of the box starts at index - (height - 1) * screen_width; asking for one row
  // more keeps boxes out of the extra bitmap row. On 640 by 480, a box at (0, 0) may be 480 high,
  // but 481 is refused.
  return index - static_cast<int64_t>(height) * screen_width >= 0 &&
         index + width <= screen_size;
}

// The dirty range after a box of the given size with its top row at index.
void widen_dirty_box(int64_t index, int width, int height) {
  // Rows run bottom-up, so the lowest byte is the bottom left corner and the highest is the top
  // right one.
  widen_dirty(index - static_cast<int64_t>(height - 1) * screen_width, index + width - 1);
}

// Saturates instead of wrapping, so that an oversized coordinate stays oversized and the box test
// still refuses it.
int clamp_to_int(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

using guard = std::lock_guard<std::recursive_mutex>;

void make_frame_buffer(int width, int height) {
  guard g(screen_lock);
  delete[] screen_pixels;
  // Clears the two low bits: 1023 becomes 1020.
  screen_width = width > 0 ? width & ~3 : 0;
  screen_height = height > 0 ? height : 0;
  screen_size = (screen_height + 1) * screen_width;
  // The trailing parentheses zero the buffer. At least one byte is allocated, so the pointer is
  // non-null even for an empty screen.
  screen_pixels = new uint8_t[screen_size > 0 ? screen_size : 1]();
  dirty_min.store(INT_MAX, std::memory_order_relaxed);
  dirty_max.store(0, std::memory_order_relaxed);
}

void convert_palette() {
  static std::atomic<bool> converted{false};
  // Only the first call converts; a second pass would multiply by 4 again and swap red and blue
  // back.
  if (converted.exchange(true)) return;
  for (auto &entry : palette) {
    // Blue is kept aside because red overwrites entry[0] before blue reaches entry[2].
    uint8_t blue = static_cast<uint8_t>(entry[0] * 4);
    entry[1] = static_cast<uint8_t>(entry[1] * 4);
    entry[0] = static_cast<uint8_t>(entry[2] * 4);
    entry[2] = blue;
  }
}

// Gives 6-bit components (252 becomes 63 again). The red, green, blue order holds only once
// convert_palette has run.
void palette_entry(int colour, int &red, int &green, int &blue) {
  const uint8_t *entry = palette[colour & 255];
  red = entry[0] / 4;
  green = entry[1] / 4;
  blue = entry[2] / 4;
}

void fill_box(int x, int y, int width, int height, int colour) {
  if (width <= 0 || height <= 0) return;
  int64_t index;
  if (!box_in_buffer(x, y, width, height, index)) {
    omberr(1213);
    return;
  }
  const uint8_t c = static_cast<uint8_t>(colour);
  guard g(screen_lock);
  // Going down the screen means going back one row length in the buffer.
  for (int64_t row = index, n = 0; n < height; ++n, row -= screen_width)
    std::memset(screen_pixels + row, c, static_cast<size_t>(width));
  widen_dirty_box(index, width, height);
}

// The destination must hold width * height bytes, filled top row first without padding, which is
// the layout put_box takes back. Reading leaves the dirty range alone.
void get_box(int x, int y, int width, int height, uint8_t *destination) {
  if (width <= 0 || height <= 0) return;
  int64_t index;
  if (!box_in_buffer(x, y, width, height, index)) {
    omberr(1212);
    return;
  }
  guard g(screen_lock);
  for (int64_t row = index, n = 0; n < height; ++n, row -= screen_width) {
    std::memcpy(destination, screen_pixels + row, static_cast<size_t>(width));
    destination += width;
  }
}

void put_box(int x, int y, int width, int height, const uint8_t *source) {
  if (width <= 0 || height <= 0) return;
  int64_t index;
  if (!box_in_buffer(x, y, width, height, index)) {
    omberr(1211);
    return;
  }
  guard g(screen_lock);
  for (int64_t row = index, n = 0; n < height; ++n, row -= screen_width) {
    std::memcpy(screen_pixels + row, source, static_cast<size_t>(width));
    source += width;
  }
  widen_dirty_box(index, width, height);
}

void hline(int x1, int y, int x2, int colour) {
  // The ends may come in either order and both are drawn; sorting them keeps the memset length
  // positive.
  const int64_t first = pixel_index(x1 < x2 ? x1 : x2, y);
  const int64_t last = pixel_index(x1 < x2 ? x2 : x1, y);
  if (!byte_in_buffer(first) || !byte_in_buffer(last)) {
    omberr(1214);
    return;
  }
  guard g(screen_lock);
  std::memset(screen_pixels + first, static_cast<uint8_t>(colour),
              static_cast<size_t>(last - first + 1));
  widen_dirty(first, last);
}

void set_pixel(int x, int y, int colour) {
  const int64_t index = pixel_index(x, y);
  if (!byte_in_buffer(index)) {
    omberr(1210);
    return;
  }
  guard g(screen_lock);
  screen_pixels[index] = static_cast<uint8_t>(colour);
  widen_dirty(index, index);
}

void draw_line(int x1, int y1, int x2, int y2, int colour) {
  // With horizontal lines and single points gone, y1 differs from y2, so steps is at least 1 and
  // the division below cannot be by zero.
  if (y1 == y2) {
    if (x1 == x2)
      set_pixel(x1, y1, colour);
    else
      hline(x1, y1, x2, colour);
    return;
  }
  const int64_t dx = static_cast<int64_t>(x2) - x1;
  const int64_t dy = static_cast<int64_t>(y2) - y1;
  // Stepping along the longer axis leaves no gaps. From (0, 0) to (2, 5) the line is steep: 5
  // steps of 0.4 in x, giving x = 0, 0, 1, 1, 2, 2.
  const bool steep = std::llabs(dy) > std::llabs(dx);
  const int64_t major_first = steep ? y1 : x1;
  const int64_t major_diff = steep ? dy : dx;
  const int64_t major_step = major_diff > 0 ? 1 : -1;
  const int64_t steps = std::llabs(major_diff);
  const long double minor_step =
      static_cast<long double>(steep ? dx : dy) / static_cast<long double>(steps);
  long double m = steep ? x1 : y1;
  const uint8_t c = static_cast<uint8_t>(colour);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  bool outside = false;
  {
    guard g(screen_lock);
    for (int64_t n = 0; n <= steps; ++n, m += minor_step) {
      const int64_t major = major_first + n * major_step;
      // The cast truncates toward zero, so negative values need -0.5 to round to the nearest
      // pixel.
      const int64_t minor = static_cast<int64_t>(m >= 0 ? m + 0.5L : m - 0.5L);
      const int64_t index = steep ? pixel_index(minor, major) : pixel_index(major, minor);
      // Each pixel is tested as it is reached: a line that leaves the buffer stops there, and the
      // part already drawn stays and is marked dirty.
      if (!byte_in_buffer(index)) {
        outside = true;
        break;
      }
      screen_pixels[index] = c;
      if (index < lo) lo = index;
      if (index > hi) hi = index;
    }
    if (lo <= hi) widen_dirty(lo, hi);
  }
  if (outside) omberr(steep ? 10007 : 10008);
}

void refresh_screen() {
  guard g(screen_lock);
  const int top_byte = dirty_max.load(std::memory_order_relaxed);
  const int bottom_byte = dirty_min.load(std::memory_order_relaxed);
  // Catches the empty range, and a zero width before it is used as a divisor.
  if (top_byte < bottom_byte || screen_width <= 0) return;
  // The highest byte gives the top row, and bottom is one past the last dirty row. On 640 by 480,
  // bytes 300800 to 301439 give top 10 and bottom 11.
  const int top = screen_height - top_byte / screen_width;
  const int bottom = screen_height - bottom_byte / screen_width + 1;
  dirty_min.store(INT_MAX, std::memory_order_relaxed);
  dirty_max.store(0, std::memory_order_relaxed);
  plat_invalidate_rows(top, bottom);
}

void clear_screen() {
  guard g(screen_lock);
  if (screen_size <= screen_width) return;
  // Rows 0 to screen_height - 1 are the bytes above the lowest bitmap row.
  std::memset(screen_pixels + screen_width, 0, static_cast<size_t>(screen_size - screen_width));
  dirty_min.store(0, std::memory_order_relaxed);
  dirty_max.store(screen_size - 1, std::memory_order_relaxed);
  refresh_screen();
}

void clear_rows(int row_a, int row_b) {
  const int64_t low = row_a < row_b ? row_a : row_b;
  // Both rows count, in either order: rows 3 and 5 clear three text lines.
  const int64_t rows = std::llabs(static_cast<int64_t>(row_a) - row_b) + 1;
  fill_box(0, clamp_to_int(low * text_height), screen_width - 1,
           clamp_to_int(rows * text_height), 0);
}

void draw_labelled_box(const box &b, const char *label) {
  if (b.x1 < 0 || b.x1 >= screen_width || b.y1 < 0 || b.y2 >= screen_height) return;
  hline(b.x1, b.y1, b.x2, box_colour);
  // The kill flag is looked at after each edge, so a stop can leave the box partly drawn.
  if (kill_all_flag.load(std::memory_order_relaxed)) return;
  hline(b.x1, b.y2, b.x2, box_colour);
  if (kill_all_flag.load(std::memory_order_relaxed)) return;
  draw_line(b.x1, b.y1, b.x1, b.y2, box_colour);
  if (kill_all_flag.load(std::memory_order_relaxed)) return;
  draw_line(b.x2, b.y1, b.x2, b.y2, box_colour);
  if (kill_all_flag.load(std::memory_order_relaxed)) return;
  if (label) screen_text_px(b.x1 + text_width / 2 - 1, b.y1 + 2, label);
}

// Repaints only the strip between the old and new ends of a bar. As y counts downward, a smaller
// y_new means a taller bar. From 100 to 90, rows 90 to 100 take the colour; from 90 to 100 the
// same 11 rows go black. scratch must hold the whole strip.
void draw_bar_segment(int x1, int x2, int y_base, int y_new, int y_old, int colour,
                      uint8_t *scratch) {
  if (y_new == y_old) return;
  // A negative y_old stands for no earlier bar, so the strip starts at the base.
  if (y_old < 0) y_old = y_base;
  const int64_t width = static_cast<int64_t>(x2) - x1 + 1;
  const bool grows = y_new < y_old;
  const int top = grows ? y_new : y_old;
  const int64_t height = std::llabs(static_cast<int64_t>(y_new) - y_old) + 1;
  if (width <= 0) return;
  int64_t index;
  if (width > INT_MAX || height > INT_MAX ||
      !box_in_buffer(x1, top, static_cast<int>(width), static_cast<int>(height), index)) {
    get_box(x1, top, clamp_to_int(width), clamp_to_int(height), scratch);  // reports the refusal
    return;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  get_box(x1, top, w, h, scratch);
  const uint8_t fill = grows ? static_cast<uint8_t>(colour) : 0;
  // Pixels of colour 7 are kept, so lines drawn in it across the bar survive both growing and
  // shrinking.
  for (int64_t i = 0; i < width * height; ++i)
    if (scratch[i] != 7) scratch[i] = fill;
  put_box(x1, top, w, h, scratch);
}

}  // namespace ombrix
