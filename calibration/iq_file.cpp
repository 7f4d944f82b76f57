// The I/Q-balance file "dsp_<mode>_iqcorr": the correction in force,
// reduced to its segment form, between a header and the header again.
#include <cstdio>

#include "calibration/calibration.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

// Whether key S goes on writing: a correction computed goes at once, a
// cleared one after Y, nothing new not at all.
bool iq_write_wanted() {
  if (iq_ram_state == 0) return true;
  show_calibration_title();
  if (iq_ram_state != 1) {
    screen_text(0, 5, "Nothing to write to disk.");
    screen_text(0, 6, "Update RAM first");
    screen_text(0, 8, "Press any key");
    refresh_screen();
    await_key_normalised();
    return false;
  }
  screen_text(0, 5, "RAM cleared.");
  screen_text(0, 6, "Do you really want to write cleared data to file to");
  screen_text(0, 7, "use as I/Q balancing (Y/N)");
  refresh_screen();
  for (;;) {
    await_key_upper();
    if (kill_all_flag) return false;
    if (current_key == 'Y') return true;
    if (current_key == 'N') return false;
  }
}

}  // namespace

void iq_file_header(int32_t h[CAL_HEADER_WORDS]) {
  h[0] = iq_segments;
  h[1] = ui.rx_input_mode & 4;
  h[2] = ui.rx_ad_speed;
  h[3] = ui.rx_rf_channels;
  h[4] = IQ_FILE_FORMAT;
  for (int i = 5; i < CAL_HEADER_WORDS; i++) h[i] = 0;
}

void write_iq_balance() {
  limit_iq_segments();
  if (!iq_write_wanted()) return;
  iq_bins_to_segments(fft1_iq_corr);
  int32_t h[CAL_HEADER_WORDS];
  iq_file_header(h);
  char name[CORR_FILE_NAME_SIZE];
  make_iqcorr_file_name(name);
  std::FILE *f = std::fopen(name, "wb");
  if (f == nullptr) {
    omberr(7690);
    return;
  }
  const bool ok = write_cal_words(f, h, CAL_HEADER_WORDS) &&
                  write_cal_words(f, iq_segment_corr, 4 * static_cast<size_t>(point_floats) * h[0]) &&
                  write_cal_words(f, h, CAL_HEADER_WORDS);
  if (std::fclose(f) != 0 || !ok) {
    // A file cut short would be refused by the reader anyway; none is left.
    std::remove(name);
    omberr(7690);
    return;
  }
  iq_ram_state = -1;
}

}  // namespace ombrix
