// GIF screen dumps: the file written by key G is decoded by a reader of the
// test's own and, where ImageMagick is installed, by ImageMagick, and must
// give back the frame buffer's pixels in the palette's colours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "tests/support/child.h"
#include "tests/support/work_dir.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// ---------------------------------------------------------------- a GIF reader

struct gif_image {
  std::string error;  // empty when the file decoded cleanly
  // flags is the packed byte at offset 10 of the file: bit 7 announces a colour table and the low
  // three bits n give it 2^(n+1) entries. code_size is the byte ahead of the image data, from
  // which the clear and end codes follow.
  int width = 0, height = 0, flags = 0, code_size = 0;
  std::vector<uint8_t> table;   // 3 bytes per entry
  std::vector<uint8_t> pixels;  // colour-table numbers, rows from the top
  int clear_codes = 0;          // clear codes after the first one
  int max_code_width = 0;
};

// Decodes strictly and returns at the first fault, with error set and the fields read so far kept.
// It accepts one image that covers the whole screen, with no extension blocks and nothing after
// the trailer, so a file that other readers would tolerate can still fail here.
gif_image read_gif(const std::vector<uint8_t> &f) {
  gif_image g;
  size_t p = 0;
  // Both helpers work on the raw bytes: need counts from the current p, while word takes an
  // absolute offset, low byte first, and does no bounds check. Call need before word.
  auto need = [&](size_t n) { return p + n <= f.size(); };
  auto word = [&](size_t at) { return f[at] | f[at + 1] << 8; };
  if (!need(13) || std::string(f.begin(), f.begin() + 6) != "GIF87a") return g.error = "signature", g;
  g.width = word(6);
  g.height = word(8);
  g.flags = f[10];
  p = 13;
  if (g.flags & 0x80) {
    // Three bytes per entry: low bits of 4 give 3 << 5 = 96 bytes, a table of 32 colours.
    size_t n = 3u << ((g.flags & 7) + 1);
    if (!need(n)) return g.error = "table", g;
    g.table.assign(f.begin() + p, f.begin() + p + n);
    p += n;
  }
  // Ten bytes of image descriptor and the code size byte that follows it.
  if (!need(11) || f[p] != ',') return g.error = "image descriptor", g;
  // The image must start at the origin and fill the screen. A zero packed byte means no local
  // colour table and no interlacing, so rows come in order from the top.
  if (word(p + 1) != 0 || word(p + 3) != 0 || word(p + 5) != g.width || word(p + 7) != g.height ||
      f[p + 9] != 0)
    return g.error = "image geometry", g;
  p += 10;
  g.code_size = f[p++];
  std::vector<uint8_t> data;
  // Each sub-block is a length byte and that many data bytes; length 0 ends the list. They are
  // joined first because a code may straddle two sub-blocks.
  for (;;) {
    if (!need(1)) return g.error = "sub-blocks", g;
    int n = f[p++];
    if (n == 0) break;
    if (!need(n)) return g.error = "sub-block length", g;
    data.insert(data.end(), f.begin() + p, f.begin() + p + n);
    p += n;
  }
  // Exactly one byte may remain, the semicolon.
  if (p + 1 != f.size() || f[p] != ';') return g.error = "trailer", g;

  // LZW with codes growing from code_size + 1 to 12 bits, least significant
  // bit first.
  const int clear = 1 << g.code_size, end = clear + 1;
  size_t bit = 0;
  // Returns -1, without moving the position, when fewer than w bits are left.
  auto read_code = [&](int w) -> int {
    if (bit + w > data.size() * 8) return -1;
    int c = 0;
    for (int i = 0; i < w; i++, bit++) c |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    return c;
  };
  // Entry k stands for the string of prefix[k] followed by suffix[k]. Only entries from clear + 2
  // up to next - 1 are valid, so a clear code just resets next and leaves old contents in place.
  std::vector<int> prefix(4096), suffix(4096);
  // Follows the prefixes back to a plain colour, collecting the string last character first, then
  // appends it reversed. The first character is returned because the caller needs it to complete
  // the next table entry.
  auto emit = [&](int code, std::vector<uint8_t> &out) {
    std::vector<uint8_t> s;
    while (code >= clear + 2) {
      s.push_back(static_cast<uint8_t>(suffix[code]));
      code = prefix[code];
    }
    s.push_back(static_cast<uint8_t>(code));
    out.insert(out.end(), s.rbegin(), s.rend());
    return static_cast<int>(s.back());  // the first character
  };
  int width = g.code_size + 1, next = clear + 2, prev = -1;
  bool first = true, ended = false;
  while (!ended) {
    g.max_code_width = std::max(g.max_code_width, width);
    int code = read_code(width);
    if (code < 0) return g.error = "data ends before the end code", g;
    if (code == clear) {
      if (!first) g.clear_codes++;
      first = false;
      width = g.code_size + 1;
      next = clear + 2;
      // With no previous code, the next one must be a plain colour and adds no table entry.
      prev = -1;
      continue;
    }
    if (first) return g.error = "no clear code first", g;
    if (code == end) {
      ended = true;
      break;
    }
    if (prev < 0) {
      if (code >= clear) return g.error = "bad first code", g;
      emit(code, g.pixels);
    } else if (code < next) {
      // The entry left open by the previous code is that code's string plus the first character of
      // this one. Once 4096 entries exist the table stays frozen until a clear code.
      int c = emit(code, g.pixels);
      if (next < 4096) prefix[next] = prev, suffix[next] = c, next++;
    } else if (code == next && next < 4096) {
      // The code names the entry that is only now being made, so its string is the previous one
      // plus that string's own first character. With code size 2, three pixels of colour 1 can
      // arrive as 4, 1, 6: at 6 the entry (1, 1) is stored and then emitted. It must be stored
      // before emit(code) runs; tmp only serves to fetch the character.
      std::vector<uint8_t> tmp;
      int c = emit(prev, tmp);
      prefix[next] = prev, suffix[next] = c, next++;
      emit(code, g.pixels);
    } else {
      return g.error = "code out of table", g;
    }
    prev = code;
    // Codes widen as soon as the next free entry needs another bit: with code size 2 they have 3
    // bits until next reaches 8, then 4. At 12 bits the width stays, even with the table full.
    if (next == (1 << width) && width < 12) width++;
  }
  // Up to 7 bits of padding may fill the last byte; a whole spare byte is an error.
  if ((data.size() * 8 - bit) >= 8) return g.error = "data after the end code", g;
  if (g.pixels.size() != static_cast<size_t>(g.width) * g.height) return g.error = "pixel count", g;
  return g;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::string bytes = test::read_file(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// ---------------------------------------------------------------- the key-G action

class GifDump : public ::testing::Test {
 protected:
  test::temp_dir tmp;
  // Initialised from tmp, so it has to be declared after it.
  std::string dir = tmp.path;
  // Keys left over from an earlier test would otherwise be taken as part of the file name.
  void SetUp() override { flush_keys(); }

  // Types the name (and Enter) into the prompt of key G.
  static void type_name(const std::string &name) {
    for (char c : name) push_key(static_cast<unsigned char>(c));
    push_key('\n');
  }
  // Colour numbers by row from the top, the same layout as gif_image::pixels.
  static std::vector<uint8_t> frame_copy() {
    std::vector<uint8_t> v(static_cast<size_t>(screen_width) * screen_height);
    for (int y = 0; y < screen_height; y++)
      for (int x = 0; x < screen_width; x++)
        v[static_cast<size_t>(y) * screen_width + x] = static_cast<uint8_t>(test::screen_pixel(x, y));
    return v;
  }
  // Saves the screen to dir/name.gif and decodes it; also checks that the
  // screen came back as it was.
  gif_image dump(const std::string &name) {
    std::vector<uint8_t> before = frame_copy();
    // The name is queued before the call that reads it. It contains a slash, so the file lands in
    // dir and not in the data directory, and it lacks the extension, which the dump adds.
    type_name(dir + "/" + name);
    save_screen_gif();
    EXPECT_EQ(frame_copy(), before) << "screen not restored";
    return read_gif(read_file(dir + "/" + name + ".gif"));
  }
  // Every decoded pixel, through the file's colour table, must have the
  // colour of the frame buffer's pixel (the palette's 6-bit value x 255 / 63).
  static void expect_same_picture(const gif_image &g) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(g.error, "");
    ASSERT_EQ(g.width, screen_width);
    ASSERT_EQ(g.height, screen_height);
    // Five bad pixels are enough to report; a wholly wrong picture would flood the log.
    int bad = 0;
    for (int y = 0; y < screen_height && bad < 5; y++)
      for (int x = 0; x < screen_width && bad < 5; x++) {
        int r, gr, b;
        palette_entry(test::screen_pixel(x, y), r, gr, b);
        const uint8_t *e = &g.table[3 * g.pixels[static_cast<size_t>(y) * g.width + x]];
        // The division truncates: 63 gives 255, 21 gives 85 and 31 gives 125.
        if (e[0] != r * 255 / 63 || e[1] != gr * 255 / 63 || e[2] != b * 255 / 63) {
          ADD_FAILURE() << "pixel " << x << "," << y;
          bad++;
        }
      }
  }
};

TEST_F(GifDump, TwoColourTextScreenHasTwoEntryTableAndCodeSize2) {
  test::test_frame(320, 200, 1);
  set_text_colour(15);
  screen_text(2, 5, "Ombrix 73 de test");
  set_text_colour(7);
  gif_image g = dump("text");
  expect_same_picture(g);
  EXPECT_EQ(g.flags, 0x80 | 5 << 4 | 0);  // table of 2^1 entries, resolution 6
  EXPECT_EQ(g.table.size(), 6u);
  // One bit would tell two colours apart, but GIF allows no code size below 2.
  EXPECT_EQ(g.code_size, 2);
  std::vector<uint8_t> f = read_file(dir + "/text.gif");
  ASSERT_GE(f.size(), 2u);
  // The empty sub-block that ends the image data, then the trailer.
  EXPECT_EQ(f[f.size() - 2], 0);
  EXPECT_EQ(f[f.size() - 1], ';');
  EXPECT_EQ(f[11], 0);  // background colour
  EXPECT_EQ(f[12], 0);  // aspect ratio
}

TEST_F(GifDump, SeventeenColoursGiveThirtyTwoEntriesTheLastFifteenBlack) {
  test::test_frame(320, 200, 1);
  // Colours 3, 6 and so on up to 48; with the background that makes 17, one too many for a table
  // of 16.
  for (int c = 1; c <= 16; c++) fill_box(c * 10, 20, 8, 40, c * 3);  // 16 colours besides 0
  gif_image g = dump("seventeen");
  expect_same_picture(g);
  EXPECT_EQ(g.flags & 7, 4);
  ASSERT_EQ(g.table.size(), 3u * 32);
  EXPECT_EQ(g.code_size, 5);
  for (size_t i = 3 * 17; i < g.table.size(); i++) EXPECT_EQ(g.table[i], 0) << i;
  // Entries follow the palette order: entry 0 is colour 0, entry 16 colour 48.
  int r, gr, b;
  palette_entry(48, r, gr, b);
  EXPECT_EQ(g.table[3 * 16], r * 255 / 63);
  EXPECT_EQ(g.table[3 * 16 + 2], b * 255 / 63);
}

TEST_F(GifDump, NoisyScreenFillsTheStringTableAndStillDecodes) {
  test::test_frame(640, 480, 1);
  std::mt19937 rng(7);
  // Random pixels seldom repeat long strings, so the table fills quickly: code size 8 leaves 4096
  // - 258 = 3838 free entries for 307200 pixels. The 200 colours need a table of 256, hence the
  // code size.
  for (int y = 0; y < screen_height; y++)
    for (int x = 0; x < screen_width; x++) set_pixel(x, y, static_cast<int>(rng() % 200));
  gif_image g = dump("noise");
  expect_same_picture(g);
  EXPECT_EQ(g.code_size, 8);
  EXPECT_EQ(g.max_code_width, 12);
  EXPECT_GT(g.clear_codes, 10);  // the encoder restarted its table many times
}

TEST_F(GifDump, EveryImageLengthEndsWithACorrectEndCode) {
  // Images of every length from 1 to 3000 pixels put the end code at every
  // place relative to the code-width changes and to the byte boundaries.
  static std::vector<uint8_t> pixels;
  // Static, like pixels, so that the lambda below can read them without a capture.
  static int image_width;
  std::mt19937 rng(11);
  std::string path = dir + "/len.gif";
  for (int n = 1; n <= 3000; n++) {
    image_width = n;
    pixels.resize(n);
    for (uint8_t &p : pixels) p = static_cast<uint8_t>(rng() % 3);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gif_create(f, n, 1, 3, 6), 0);
    for (int i = 0; i < 3; i++) gif_set_color(i, i * 20, 0, 63);
    ASSERT_EQ(gif_compress_image(0, 0, -1, -1,
                                 [](int x, int y) { return int{pixels[y * image_width + x]}; }),
              0);
    // The file is read back straight after this call, with no fclose here, so everything must be
    // written out by the time gif_close returns.
    ASSERT_EQ(gif_close(), 0);
    gif_image g = read_gif(read_file(path));
    ASSERT_EQ(g.error, "") << n << " pixels";
    ASSERT_EQ(g.pixels, pixels) << n << " pixels";
  }
}

TEST_F(GifDump, ImageMagickReadsTheSamePixels) {
  if (std::system("command -v stream >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick (stream) is not installed";
  test::test_frame(400, 300, 1);
  std::mt19937 rng(3);
  // Corners reach at most 379 and 279 and sides at most 20, so each box stays inside 400 by 300.
  for (int i = 0; i < 300; i++)
    fill_box(static_cast<int>(rng() % 380), static_cast<int>(rng() % 280), 1 + static_cast<int>(rng() % 20),
             1 + static_cast<int>(rng() % 20), static_cast<int>(rng() % 256));
  set_text_colour(14);
  screen_text(1, 1, "CQ CQ de Ombrix");
  set_text_colour(7);
  gif_image g = dump("im");
  ASSERT_EQ(g.error, "");
  std::string gif = dir + "/im.gif", rgb = dir + "/im.rgb";
  ASSERT_EQ(std::system(("stream -map rgb -storage-type char " + gif + " " + rgb).c_str()), 0);
  std::vector<uint8_t> got = read_file(rgb);
  // The stream output is bare RGB bytes with no header, three per pixel, so the size is exact and
  // the offset of a pixel follows from x and y.
  ASSERT_EQ(got.size(), static_cast<size_t>(3) * screen_width * screen_height);
  for (int y = 0; y < screen_height; y++)
    for (int x = 0; x < screen_width; x++) {
      int r, gr, b;
      palette_entry(test::screen_pixel(x, y), r, gr, b);
      const uint8_t *e = &got[3 * (static_cast<size_t>(y) * screen_width + x)];
      ASSERT_EQ(e[0], r * 255 / 63) << x << "," << y;
      ASSERT_EQ(e[1], gr * 255 / 63) << x << "," << y;
      ASSERT_EQ(e[2], b * 255 / 63) << x << "," << y;
    }
}

TEST_F(GifDump, EnterAtOnceWritesNothingAndRestoresTheScreen) {
  test::test_frame(320, 200, 1);
  fill_box(10, 10, 100, 50, 12);
  std::vector<uint8_t> before = frame_copy();
  push_key('\n');
  save_screen_gif();
  EXPECT_EQ(frame_copy(), before);
  // The -A option lists names that begin with a dot too, so empty output means an empty directory.
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir + ")\"").c_str()), 0);
}

TEST_F(GifDump, ScreenNarrowerThanThePromptStillSaves) {
  // 48 text columns do not fit: the prompt box is cut to the screen.
  std::string path = dir + "/narrow";
  // At 200 pixels, 48 columns would leave about 4 pixels each. The result is decoded, not just
  // looked for, so a damaged file fails as well.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(
      {
        test::test_frame(200, 150, 1);
        fill_box(0, 100, 200, 20, 9);
        type_name(path);
        save_screen_gif();
      },
      0, read_gif(read_file(path + ".gif")).error.empty());
}

TEST_F(GifDump, NameGoesToTheDataDirectory) {
  // The data directory is relative to the working directory, so the test moves to a temporary one
  // and creates ombrix_data there. A bare name such as shot has no slash and therefore goes into
  // it.
  test::temp_working_dir work;
  ASSERT_EQ(mkdir("ombrix_data", 0755), 0);
  test::test_frame(160, 120, 1);
  type_name("shot");
  save_screen_gif();
  EXPECT_TRUE(file_exists(work.file("ombrix_data/shot.gif")));
}

}  // namespace
}  // namespace ombrix
