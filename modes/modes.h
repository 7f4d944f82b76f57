// Mode parameters in use: the mode and recording parameter files read with
// their checks (ranges, hardware, processor, sizing), and the parameter
// screens that edit them.
#pragma once

#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- mode parameters
// Loads genparm for run_mode (edit 0) or goes straight to the parameter
// screens with the values in use (edit 1); a refused file is replaced
// through the screens and written again.
void load_mode_parameters(int edit);
// Writes genparm to genparm_path (the per-recording file with its first
// line when one is named). A file refused on the recording's list line is
// not written: the user is told the parameters hold for this run only.
// 0, or 1 when the file could not be created.
int write_mode_parameters();

// ---------------------------------------------------------------- parameter screens
// Clears the screen, says why the parameter screens follow and waits for a key.
void prompt_parameter_reason(const char *text);
// Bit 1 of "Default output mode" (two output channels) as far as the output
// device allows it.
void clamp_output_channels();
// The editor of genparm lines first to last: 1 after CONTINUE or Enter, 0
// after X (current_key stays 'X') or when kill_all_flag is set.
int edit_genparm_lines(const char *title, int first, int last);
// The groups of the mode parameters in turn, after the problem screen of a
// set-up stage that failed (run_status 2 or negative).
void setup_genparm(const char *mode_name);
// The first and second FFT sizes in force with their bin bandwidths, on a
// cleared screen.
void show_fft_sizes();

// ---------------------------------------------------------------- attenuation limits
struct dsp_sizes;
// The largest "First backward FFT att. N" and "Second forward FFT att. N"
// the transform sizes allow.
int fft1_att_limit(const dsp_sizes &s);
int fft2_att_limit(const dsp_sizes &s);

}  // namespace ombrix
