// The power spectra of the fft1 transforms with the filter correction, the
// power-sum slots, the spectrum average and the wide waterfall lines.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ================================================================ power spectra, waterfall
// The bins of the ranges below are set by set_fft1_bin_range (driver thread
// at set-up, wideband thread when a press remakes the wide graph); the
// positions and counts after them are the wideband thread's own. The sums
// they lead to (fft1_spectrum_avg, the waterfall lines) are read by the
// screen thread.
extern int fft1_first_bin, fft1_last_bin;  // bins processed in every transform
extern int wf_first_bin, wf_last_bin;      // bins the wide graph shows
extern int cal_first_bin, cal_last_bin;    // the calibrated passband
extern int iq_mirror_margin;
extern int fft1_power_sums_pos;  // floats: the slot being filled
extern int fft1_sum_count;       // transforms in it
extern int fft1_spectrum_pos;    // floats: the next complete slot for the average
extern int spectrum_resum_bin;
extern int spectrum_shown_pos;
extern int wf_slot_pos;          // floats: the next slot for the waterfall sums
extern int wf_sum_count;
// Multiplies bins first..last of transform X (rf channels) by the filter
// correction and returns their powers: into slot (store 1) or added to it
// (store 0); with power_row also per bin P (one channel) or {P1, P2,
// Im(X1 conj X2), Re(X1 conj X2)} (two channels).
void fft1_correct_power(float *X, const float *corr, int rf, int first, int last, float *slot,
                        int store, float *power_row);
// avg[b] += add[b] - sub[b] for b in first..last, then below `floor`
// becomes `floor` (the sliding spectrum sum).
void slide_power_sum(float *avg, const float *add, const float *sub, int first, int last,
                     float floor);
// One waterfall line of `width` pixels from per-bin sums times corr: 100
// log10 (0.1 dB), limited to -32767..32767. first is the first bin shown;
// xpoints_per_pixel k > 1 takes the largest of k bins, pixels_per_xpoint
// q > 1 interpolates q pixels per bin.
// The wide spectrum average (fft1_spectrum_avg) is written by the wideband
// thread while the screen thread draws it: each value is stored and loaded
// whole (shared_store, shared_load; the picture may show some bins one
// transform older).
void waterfall_line_values(const float *sums, const float *corr, int first, int xpoints_per_pixel,
                           int pixels_per_xpoint, int width, int16_t *line);
int16_t waterfall_value(float power);
void set_fft1_bin_range();
void fft1_power_spectra();
void update_spectrum_average();
void sum_fft1_power_range(int first, int last);
void fft1_waterfall_line();
void next_waterfall_line();

// What the wide graph sets up for the chain when it is made (driver thread
// at set-up, the wideband thread at a remake from a press): the waterfall
// ring (waterfall_size int16 values of 0.1 dB, lines of wf_width values,
// allocated with std::malloc by the wide graph, freed by
// release_dsp_memory; null while not made), the pixel columns of the
// spectrum and waterfall area and the waterfall height (-1: no waterfall
// area), the power-sum slots the spectrum average sums, and two arrays of
// the "fft1,fft2" plan: the waterfall power scale per fft1 bin (17, applied
// by the waterfall lines and the selective limiter) and the row of the
// spectrum pixel now shown in each screen column (15). The wideband thread
// writes the lines and moves waterfall_line (the offset of the newest
// line); the screen thread reads them.
extern int16_t *waterfall;
extern int waterfall_size;
extern std::atomic<int> waterfall_line;
extern int wf_width, wf_height;
extern int spectrum_avg_slots;
extern float *fft1_power_corr;
extern int16_t *wg_spectrum_row;
// With the second FFT the waterfall lines come from the fft2 power sums:
// the wide graph's maker sets how they map onto its columns (fft2 bins per
// column, columns per fft2 bin, 0 where not used; the first fft2 bin
// shown), the wideband thread reads them for every line.
extern int wf2_points_per_pixel, wf2_pixels_per_point, wf2_first_point;

}  // namespace ombrix
