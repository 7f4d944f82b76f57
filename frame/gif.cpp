// Screen dumps as GIF87a files: a small LZW encoder with a fixed-size hash
// table, and the key-G action that asks for a file name and saves the
// screen with a colour table of only the colours in use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"

namespace ombrix {

namespace {

constexpr int GIF_OK = 0, GIF_ERRWRITE = 2, GIF_OUTMEM = 3;
constexpr int LZW_MAX_CODES = 4096;
constexpr int LZW_HASH_SIZE = 9973;
constexpr int LZW_HASH_STEP = 2039;
constexpr uint16_t LZW_NONE = 0xFFFF;

std::FILE *gif_file = nullptr;
int gif_screen_w = 0, gif_screen_h = 0;
int gif_colour_bits = 0;   // k: the table has 2^k entries
int gif_resolution = 0;    // bits per colour component
uint8_t *gif_colour_table = nullptr;

// The image being compressed and the pixel walk over it.
int image_left = 0, image_top = 0, image_width = 0, image_height = 0;
int pixel_column = 0, pixel_row = 0;
gif_pixel_source pixel_source = nullptr;

// The LZW sub-block being filled.
uint8_t sub_block[256];
int sub_index = 0;     // the byte being filled
int sub_bits_left = 8; // free bits in it

// The string table: last character and prefix code of every code, and the
// hash table of code numbers.
uint8_t *lzw_chars = nullptr;
uint16_t *lzw_prefix = nullptr;
uint16_t *lzw_hash = nullptr;
int lzw_next_code = 0;

int gif_bits_needed(int n) {
  if (n <= 0) return 0;
  int b = 1;
  while ((1 << b) < n) b++;
  return b;
}

}  // namespace

int gif_write_block(const void *data, int n) {
  if (gif_file == nullptr) return GIF_ERRWRITE;
  return std::fwrite(data, 1, static_cast<size_t>(n), gif_file) == static_cast<size_t>(n)
             ? GIF_OK
             : GIF_ERRWRITE;
}

int gif_write_byte(int b) {
  uint8_t c = static_cast<uint8_t>(b);
  return gif_write_block(&c, 1);
}

int gif_write_word(int w) {
  uint8_t c[2] = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>((w >> 8) & 0xFF)};
  return gif_write_block(c, 2);
}

namespace {

int gif_write_screen_descriptor() {
  int flags = 0;
  if (gif_colour_bits > 0) flags = 0x80 | ((gif_resolution - 1) & 7) << 4 | ((gif_colour_bits - 1) & 7);
  if (gif_write_word(gif_screen_w) || gif_write_word(gif_screen_h) || gif_write_byte(flags) ||
      gif_write_byte(0) || gif_write_byte(0))
    return GIF_ERRWRITE;
  return GIF_OK;
}

int gif_write_image_descriptor(int left, int top, int width, int height) {
  if (gif_write_byte(',') || gif_write_word(left) || gif_write_word(top) ||
      gif_write_word(width) || gif_write_word(height) || gif_write_byte(0))
    return GIF_ERRWRITE;
  return GIF_OK;
}

void gif_reset_bits() {
  sub_index = 0;
  sub_block[0] = 0;
  sub_bits_left = 8;
}

// Puts a code of `width` bits into the sub-block, least significant bit
// first; a full sub-block of 255 bytes goes to the file first.
int gif_write_code(int code, int width) {
  while (width > 0) {
    if ((sub_index == 254 && sub_bits_left == 0) || sub_index > 254) {
      if (gif_write_byte(255) || gif_write_block(sub_block, 255)) return GIF_ERRWRITE;
      gif_reset_bits();
    }
    if (sub_bits_left == 0) {
      sub_block[++sub_index] = 0;
      sub_bits_left = 8;
    }
    int take = width < sub_bits_left ? width : sub_bits_left;
    sub_block[sub_index] |= static_cast<uint8_t>((code & ((1 << take) - 1)) << (8 - sub_bits_left));
    code >>= take;
    width -= take;
    sub_bits_left -= take;
  }
  return GIF_OK;
}

// Writes the bytes of the sub-block (the last one when any bit of it is used).
int gif_flush_bits() {
  int n = sub_index + (sub_bits_left == 8 ? 0 : 1);
  if (n == 0) return GIF_OK;
  int status = gif_write_byte(n) || gif_write_block(sub_block, n) ? GIF_ERRWRITE : GIF_OK;
  gif_reset_bits();
  return status;
}

void lzw_free() {
  std::free(lzw_chars);
  std::free(lzw_prefix);
  std::free(lzw_hash);
  lzw_chars = nullptr;
  lzw_prefix = nullptr;
  lzw_hash = nullptr;
}

int lzw_alloc() {
  lzw_chars = static_cast<uint8_t *>(std::malloc(LZW_MAX_CODES));
  lzw_prefix = static_cast<uint16_t *>(std::malloc(LZW_MAX_CODES * sizeof(uint16_t)));
  lzw_hash = static_cast<uint16_t *>(std::malloc(LZW_HASH_SIZE * sizeof(uint16_t)));
  if (lzw_chars == nullptr || lzw_prefix == nullptr || lzw_hash == nullptr) {
    lzw_free();
    return GIF_OUTMEM;
  }
  return GIF_OK;
}

int lzw_hash_start(uint16_t prefix, int c) { return (prefix ^ (c << 8)) % LZW_HASH_SIZE; }

// The code of the string prefix + c, or LZW_NONE when the table lacks it.
uint16_t lzw_find_string(uint16_t prefix, int c) {
  if (prefix == LZW_NONE) return static_cast<uint16_t>(c);
  int slot = lzw_hash_start(prefix, c);
  for (;;) {
    uint16_t code = lzw_hash[slot];
    if (code == LZW_NONE) return LZW_NONE;
    if (lzw_prefix[code] == prefix && lzw_chars[code] == c) return code;
    slot = (slot + LZW_HASH_STEP) % LZW_HASH_SIZE;
  }
}

// Enters prefix + c as the next code; LZW_NONE when the table is full.
uint16_t lzw_add_string(uint16_t prefix, int c) {
  if (lzw_next_code >= LZW_MAX_CODES) return LZW_NONE;
  int slot = lzw_hash_start(prefix, c);
  while (lzw_hash[slot] != LZW_NONE) slot = (slot + LZW_HASH_STEP) % LZW_HASH_SIZE;
  uint16_t code = static_cast<uint16_t>(lzw_next_code++);
  lzw_hash[slot] = code;
  lzw_prefix[code] = prefix;
  lzw_chars[code] = static_cast<uint8_t>(c);
  return code;
}

void lzw_clear_table(int code_size) {
  for (int i = 0; i < LZW_HASH_SIZE; i++) lzw_hash[i] = LZW_NONE;
  lzw_next_code = 0;
  for (int c = 0; c < (1 << code_size) + 2; c++) lzw_add_string(LZW_NONE, c);
}

// The next pixel of the image, row by row from the top; -1 after the last.
int gif_next_pixel() {
  if (pixel_row >= image_height) return -1;
  int c = pixel_source(image_left + pixel_column, image_top + pixel_row);
  if (++pixel_column >= image_width) {
    pixel_column = 0;
    pixel_row++;
  }
  return c;
}

int lzw_compress(int code_size) {
  gif_reset_bits();
  if (lzw_alloc() != GIF_OK) return GIF_OUTMEM;
  lzw_clear_table(code_size);
  const int clear = 1 << code_size, end = clear + 1;
  int width = code_size + 1;
  int limit = (1 << width) - 1;
  int status = gif_write_code(clear, width);
  uint16_t prefix = LZW_NONE;
  int c;
  while (status == GIF_OK && (c = gif_next_pixel()) >= 0) {
    uint16_t code = lzw_find_string(prefix, c);
    if (code != LZW_NONE) {
      prefix = code;
      continue;
    }
    status = gif_write_code(prefix, width);
    int entered = lzw_add_string(prefix, c);
    if (entered > limit) {
      if (++width > 12) {
        if (status == GIF_OK) status = gif_write_code(clear, 12);
        lzw_clear_table(code_size);
        width = code_size + 1;
      }
      limit = (1 << width) - 1;
    }
    prefix = static_cast<uint16_t>(c);
  }
  if (status == GIF_OK && prefix != LZW_NONE) {
    status = gif_write_code(prefix, width);
    // A reader enters one more string for the code just written and widens
    // its codes when that string's number passes the limit; the end code
    // must be written with the width the reader then expects.
    if (lzw_next_code < LZW_MAX_CODES && lzw_next_code > limit && width < 12) width++;
  }
  if (status == GIF_OK) status = gif_write_code(end, width);
  if (status == GIF_OK) status = gif_flush_bits();
  lzw_free();
  return status;
}

}  // namespace

int gif_create(std::FILE *file, int width, int height, int colours, int resolution) {
  gif_file = file;
  gif_screen_w = width;
  gif_screen_h = height;
  gif_resolution = resolution;
  gif_colour_bits = gif_bits_needed(colours);
  std::free(gif_colour_table);
  gif_colour_table = nullptr;
  if (gif_write_block("GIF87a", 6) != GIF_OK) return GIF_ERRWRITE;
  if (gif_write_screen_descriptor() != GIF_OK) return GIF_ERRWRITE;
  if (gif_colour_bits > 0) {
    gif_colour_table = static_cast<uint8_t *>(std::calloc(size_t{3} << gif_colour_bits, 1));
    if (gif_colour_table == nullptr) return GIF_OUTMEM;
  }
  return GIF_OK;
}

void gif_set_color(int number, int red, int green, int blue) {
  if (gif_colour_table == nullptr || number < 0 || number >= (1 << gif_colour_bits)) return;
  const int top = (1 << gif_resolution) - 1;
  uint8_t *e = gif_colour_table + 3 * number;
  e[0] = static_cast<uint8_t>(red * 255 / top);
  e[1] = static_cast<uint8_t>(green * 255 / top);
  e[2] = static_cast<uint8_t>(blue * 255 / top);
}

int gif_compress_image(int left, int top, int width, int height, gif_pixel_source source) {
  if (width < 0) {
    width = gif_screen_w;
    left = 0;
  }
  if (height < 0) {
    height = gif_screen_h;
    top = 0;
  }
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (gif_colour_table != nullptr &&
      gif_write_block(gif_colour_table, 3 << gif_colour_bits) != GIF_OK)
    return GIF_ERRWRITE;
  if (gif_write_image_descriptor(left, top, width, height) != GIF_OK) return GIF_ERRWRITE;
  int code_size = gif_colour_bits < 2 ? 2 : gif_colour_bits;
  if (gif_write_byte(code_size) != GIF_OK) return GIF_ERRWRITE;
  image_left = left;
  image_top = top;
  image_width = width;
  image_height = width > 0 ? height : 0;
  pixel_column = 0;
  pixel_row = 0;
  pixel_source = source;
  int status = lzw_compress(code_size);
  if (status != GIF_OK) return status;
  return gif_write_byte(0);
}

int gif_close() {
  int status = gif_write_byte(';');
  if (gif_file != nullptr && std::fclose(gif_file) != 0) status = GIF_ERRWRITE;
  gif_file = nullptr;
  std::free(gif_colour_table);
  gif_colour_table = nullptr;
  return status;
}

// ---------------------------------------------------------------- key G

namespace {

uint8_t *gif_screen_copy = nullptr;
uint8_t *gif_colour_map = nullptr;

int gif_screen_pixel(int x, int y) {
  return gif_colour_map[gif_screen_copy[static_cast<int64_t>(y) * screen_width + x]];
}

// Who draws the screen now: the registered answer, else the screen thread
// with the screen restored after the save.
screen_owner owner_now() {
  if (screen_owner_now != nullptr) return screen_owner_now();
  return {THREAD_SCREEN, false};
}

void write_screen_gif(const char *path) {
  std::FILE *f = std::fopen(path, "wb");
  if (f == nullptr) {
    file_create_error(path, 0);
    return;
  }
  bool used[256] = {};
  const int64_t pixels = static_cast<int64_t>(screen_width) * screen_height;
  for (int64_t i = 0; i < pixels; i++) used[gif_screen_copy[i]] = true;
  int n = 0;
  for (bool u : used) n += u;
  // Results are not acted on: the file is closed in any case.
  (void)gif_create(f, screen_width, screen_height, n, 6);
  int next = 0;
  for (int colour = 0; colour < 256; colour++) {
    if (!used[colour]) continue;
    int r, g, b;
    palette_entry(colour, r, g, b);
    gif_set_color(next, r, g, b);
    gif_colour_map[colour] = static_cast<uint8_t>(next++);
  }
  (void)gif_compress_image(0, 0, -1, -1, gif_screen_pixel);
  (void)gif_close();
}

}  // namespace

screen_owner (*screen_owner_now)() = nullptr;

void save_screen_gif() {
  const screen_owner owner = owner_now();
  const int thread = owner.thread;
  bool paused = false;
  if (thread_request[thread] == THRQ_RUN) {
    pause_thread(thread);
    paused = true;
  }
  const int64_t pixels = static_cast<int64_t>(screen_width) * screen_height;
  gif_screen_copy = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(pixels > 0 ? pixels : 1)));
  gif_colour_map = static_cast<uint8_t *>(std::calloc(256, 1));
  if (gif_screen_copy == nullptr || gif_colour_map == nullptr) {
    omberr(1033);
  } else {
    get_box(0, 0, screen_width, screen_height, gif_screen_copy);
    // The prompt covers the top left corner, cut to the screen when the
    // screen is smaller than the prompt box.
    int box_w = 48 * text_width, box_h = 8 * text_height;
    if (box_w > screen_width) box_w = screen_width;
    if (box_h > screen_height) box_h = screen_height;
    fill_box(0, 0, box_w, box_h, 10);
    screen_text(0, 0, "Screen saved.");
    screen_text(0, 1, "Enter file name to save screen as .GIF file.");
    screen_text(0, 2, "ENTER to skip.");
    screen_text(0, 3, "=>");
    char name[88] = {};
    int len = edit_file_name(2, 3, name);
    if (len > 0 && !kill_all_flag) {
      char path[160];
      if (make_data_path(name, sizeof name, ".gif", DATA_DIRECTORY, path, sizeof path) != 0) {
        // Too long to complete: shown as it was typed.
        file_create_error(name, 0);
      } else {
        write_screen_gif(path);
      }
    }
    if (owner.clear_after)
      clear_screen();
    else
      put_box(0, 0, screen_width, screen_height, gif_screen_copy);
  }
  std::free(gif_screen_copy);
  std::free(gif_colour_map);
  gif_screen_copy = nullptr;
  gif_colour_map = nullptr;
  if (paused) resume_thread(thread);
}

}  // namespace ombrix
