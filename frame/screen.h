// The 8-bit frame buffer, its palette and the drawing primitives, text and
// the font, and the graph-window geometry helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ombrix {

// ---------------------------------------------------------------- frame buffer
extern int screen_width, screen_height, screen_size;
extern uint8_t *screen_pixels;            // bottom-up rows, one palette index per pixel
// The frame buffer's lock: every drawing primitive holds it while it writes
// its bytes and the dirty range; whoever reads the buffer while other
// threads draw (the paint, the tests' screen reader) holds it while it
// reads. It may be taken again by the thread that holds it.
extern std::recursive_mutex screen_lock;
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
// The character cell (text_width by text_height) init_font gives a scale.
void font_cell_size(int font_scale, int &width, int &height);
void set_text_colour(int colour);
void screen_text(int column, int row, const char *text);
void screen_text_px(int x, int y, const char *text);
void debug_counter_left(const char *label);
void debug_counter_middle(const char *label);
void debug_counter(const char *label);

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

}  // namespace ombrix
