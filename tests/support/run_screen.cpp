// A run of the real binary read back from its display and its files.
#include "tests/support/run_screen.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/program.h"

namespace ombrix::test {

bool read_place(const std::string &file, window_place &w) {
  const std::string text = read_file(file);
  const std::string f[5] = {record_field(text, "ytop"), record_field(text, "ybottom"),
                            record_field(text, "xleft"), record_field(text, "xright"),
                            record_field(text, "yborder")};
  // The four edges are in every window's record; "yborder" only in those
  // that have one (-1 otherwise).
  for (int i = 0; i < 4; i++)
    if (f[i].empty()) return false;
  // The place is assigned only once all four edges were found, so after a failed read the caller's
  // values are unchanged. A field that is there but holds no number counts as 0.
  w = {std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), std::atoi(f[2].c_str()),
       std::atoi(f[3].c_str()), f[4].empty() ? -1 : std::atoi(f[4].c_str())};
  return true;
}

// A label's text starts at the truncated left end, so its true centre lies
// up to one column to the right of the one read: half a column is added.
scale_fit fit_scale(const std::vector<scale_label> &labels) {
  scale_fit s;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const scale_label &l : labels) {
    // Labels without a tick at their centre are left out of both the sums and the count.
    if (!l.ticked) continue;
    const double x = l.centre + 0.5, y = std::atof(l.text.c_str());
    sx += x, sy += y, sxx += x * x, sxy += x * y;
    s.labels++;
  }
  // The determinant is zero when all labels share one column. Then, as with fewer than two labels,
  // no line exists: the count comes back but the offset and the slope stay 0, so callers must
  // check the count first.
  const double n = s.labels, det = n * sxx - sx * sx;
  if (s.labels < 2 || det == 0.0) return s;
  // Example: "100" centred at 49.5 and "200" at 149.5 give x = 50 and 150, det = 2 * 25000 - 200 *
  // 200 = 10000, a slope of (2 * 35000 - 200 * 300) / 10000 = 1 and an offset of (300 - 200) / 2 =
  // 50.
  s.hz_per_pixel = (n * sxy - sx * sy) / det;
  s.a = (sy - s.hz_per_pixel * sx) / n;
  return s;
}

std::string screen_dump() {
  std::string s;
  for (const std::string &line : screen_lines()) s += line + "\n";
  return s;
}

bool capture_until(const virtual_display &d, int width, int height,
                   const std::function<bool()> &done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The display is captured at least once, even with no time allowed, and `done` is asked only
  // after a capture that succeeded. The clock is read after the pause, so the wait can run over by
  // a pause and a capture.
  do {
    if (capture_into_frame_buffer(d, width, height) && done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool scale_shown(const virtual_display &d, int width, int height, const std::string &record_file,
                 int labels, double seconds, window_place &w, scale_fit &fit) {
  return capture_until(
      d, width, height,
      [&] {
        // The record is read again in every round, because the program may write it only while
        // this wait is going on. After a timeout the place and the fit hold whatever the last
        // rounds left in them.
        if (!read_place(record_file, w)) return false;
        fit = fit_scale(read_scale_labels(w.xleft + 1, w.xright - 1, w.ytop));
        return fit.labels >= labels;
      },
      seconds);
}

long file_size(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string file_head(const std::string &path) {
  std::string head(44, '\0');
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  // The string is made 44 bytes long first to give fread its room, then cut to what was really
  // read. A file that cannot be opened and an empty one both give "".
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  return head;
}

uint32_t little_endian(const std::string &b, size_t at, int bytes) {
  uint32_t v = 0;
  // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
  // bytes. Example: 80 BB 00 00 gives 0x80 | 0xBB00 = 48000. The string must hold all the bytes
  // asked for, at most four.
  for (int i = 0; i < bytes; i++) v |= uint32_t(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

::testing::AssertionResult replay_keyed_wav(const virtual_display &d, int width, int height,
                                            const temp_dir &dir, real_program &p,
                                            window_place &wg, scale_fit &wide) {
  return replay_wav(d, width, height, dir, "par_keyed_wg", p, wg, wide);
}

::testing::AssertionResult replay_wav(const virtual_display &d, int width, int height,
                                      const temp_dir &dir, const std::string &wg_record,
                                      real_program &p, window_place &wg, scale_fit &wide) {
  set_disk_audio_environment(dir.file("no_capture.raw"), dir.file("played.raw"), 0);
  const bool started = p.start(d, dir.path);
  // Cleared before the result is looked at, so that a failed start leaves no audio settings behind
  // either.
  clear_disk_audio_environment();
  if (!started) return ::testing::AssertionFailure() << "the program did not start";
  // The frame buffer must have the captured size, and the font must be loaded, before the menu
  // text can be read back.
  test_frame(width, height, 1);
  const ::testing::AssertionResult menu = window_shows(d, width, height, 1, 0, "Ombrix-02.45", 20);
  if (!menu) return menu;
  if (!p.type(d, "2")) return ::testing::AssertionFailure() << "key 2 not typed";
  if (!scale_shown(d, width, height, dir.file(wg_record), 3, 30, wg, wide))
    return ::testing::AssertionFailure() << "no wide graph scale\n" << screen_dump();
  return ::testing::AssertionSuccess();
}

}  // namespace ombrix::test
