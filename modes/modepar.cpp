// Mode parameters: the record genparm of each operating mode, its file
// ("par_wcw" ... "par_tune", or the parameter file named for a replayed
// recording), its validation against fixed ranges, the hardware and the
// processor, and the replacement of a refused file through the parameter
// screens.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "modes/modes.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "input/input.h"
#include "wideband/wideband.h"

namespace ombrix {


namespace {

const char *mode_file() { return mode_parfile_names[run_mode]; }

// The file named on the chosen recording list line that was refused as a
// parameter file of a recording, empty when none: the program said it is
// left unchanged, so no parameters are written to it while that recording
// is replayed again (a recording chosen anew or a run without one clears
// it). Written and read by the driver thread only.
char left_alone_file[REC_PARFILE_NAME_SIZE] = {};

// Whether the two names are one file: the same name, or the same file
// reached by another name.
bool same_file(const char *a, const char *b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa {}, sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool left_alone(const char *path) { return left_alone_file[0] != 0 && same_file(path, left_alone_file); }

// The parameters are not written to the file left unchanged: they hold for
// this run, and the user is told so.
void parameters_for_this_run_only(const char *path) {
  clear_screen();
  char line[160];
  std::snprintf(line, sizeof line, "File %s is left unchanged.", path);
  screen_text(5, 8, line);
  screen_text(5, 10, "These parameters are used for this run only; they are not saved.");
  screen_text(20, 13, "Press any key");
  await_key_refresh();
}

void genparm_fields(parfile_field *fields) {
  for (int i = 0; i < GENPARM_SIZE; i++) fields[i] = parfile_int(genparm_keys[i], &genparm[i]);
}

// What the flags of a WAV replay say about the input: I/Q data in one RF
// channel, or as many RF channels as the file has; and the direction of its
// frequency scale. The two-channel bit follows the RF channel count, so a
// mono file is never taken for two channels.
void apply_wav_flags() {
  if (!wav_input) return;
  if (wav_iq) {
    ui.rx_rf_channels = 1;
    ui.rx_input_mode |= 4;
  }
  if (ui.rx_rf_channels == 2)
    ui.rx_input_mode |= 2;
  else
    ui.rx_input_mode &= ~2;
  rx_direction = wav_invert == 1 ? -1 : 1;
  fg.direction = rx_direction;
}

void afc_off_clears_morse() {
  if (!afc_on()) genparm[CW_DECODE_ENABLE] = 0;
}

// The first line of a per-recording parameter file: the mode letter, the
// replay flag and, for a WAV recording, the I/Q flag and (after an I/Q '1')
// the invert flag. Returns the number of bytes it took up to and including
// the line feed, or -1 when the line is not such a line.
int parse_first_line(const char *data, int length) {
  int p = 0;
  auto next = [&]() { return p < length ? static_cast<unsigned char>(data[p++]) : -1; };
  int c = to_upper(next());
  if (c < 'A' || c > 'J') return -1;
  const int mode = c - 'A';
  c = next();
  if (c != '0' && c != '1') return -1;
  const int loop = c - '0';
  int iq = wav_iq, invert = wav_invert;
  if (wav_input) {
    c = next();
    if (c == '1') {
      iq = 1;
      c = next();
      if (c != '0' && c != '1') return -1;
      invert = c - '0';
    } else if (c == '0') {
      iq = 0;
      invert = 0;
    } else {
      return -1;
    }
  }
  while (p < length && data[p] != '\n') p++;
  if (p < length) p++;
  run_mode = mode;
  replay_loop = loop;
  wav_iq = iq;
  wav_invert = invert;
  if (wav_input) ui.rx_rf_channels = wav_iq ? ui.rx_ad_channels / 2 : ui.rx_ad_channels;
  return p;
}

// Reads a file whole, as text: "\r\n" becomes "\n". Returns the bytes read,
// at most size - 1 (a full buffer means the file is too large to parse).
int read_text_file(std::FILE *f, char *data, int size) {
  int n = 0, c;
  while (n < size - 1 && (c = std::getc(f)) != EOF) {
    if (c == '\r') {
      int d = std::getc(f);
      if (d == '\n')
        c = '\n';
      else if (d != EOF)
        std::ungetc(d, f);
    }
    data[n++] = static_cast<char>(c);
  }
  return n;
}

// The refusal text of a parameter file, empty when it was accepted.
void refusal_reason(parfile_result r, char *reason, size_t size) {
  char why[120];
  switch (r.outcome) {
    case PARFILE_ACCEPTED:
      reason[0] = 0;
      return;
    case PARFILE_TOO_LARGE:
      std::snprintf(why, sizeof why, "Excessive file size");
      break;
    case PARFILE_END_OF_DATA:
      std::snprintf(why, sizeof why, "Premature end of file");
      break;
    default:
      std::snprintf(why, sizeof why, "Error: %s  ", r.key >= 0 ? genparm_keys[r.key] : "");
      break;
  }
  std::snprintf(reason, size, "%s Data error in file %s", why, genparm_path);
}

// The tests of a record that was read completely; empty when it passes.
void validate_genparm(char *reason, size_t size) {
  reason[0] = 0;
  if (genparm[GENPARM_CHECK] != GENPARM_CHECK_VALUE) {
    std::snprintf(reason, size, "GENPARM version changed");
    return;
  }
  if (run_mode >= 3 && morse_decode_on()) {
    std::snprintf(reason, size, "Mode not compatible with morse decode");
    return;
  }
  for (int i = 0; i < GENPARM_RANGED; i++) {
    if (genparm[i] < genparm_min[i] || genparm[i] > genparm_max[i]) {
      std::snprintf(reason, size, "Illegal value for %s: %d (%d to %d)", genparm_keys[i],
                    genparm[i], genparm_min[i], genparm_max[i]);
      return;
    }
  }
  const int fft1mode = fft1_mode_of(ui.rx_input_mode);
  const int fft1_impl = fft_version_implementation(FFT_STAGE_FFT1, fft1mode, genparm[FIRST_FFT_VERSION]);
  if (fft1_impl < 0) {
    std::snprintf(reason, size, "FFT1 version incompatible with A/D mode");
    return;
  }
  if (fft_implementations[fft1_impl].needs_simd != 0 && simd_present == 0) {
    std::snprintf(reason, size, "Parameters say use SIMD - not supported by computer!");
    return;
  }
  if (second_fft_on()) {
    const char *mmx_text = "Parameters say use MMX - not supported by computer!";
    if (fft_implementations[fft1_impl].needs_mmx != 0 && mmx_present == 0) {
      std::snprintf(reason, size, "%s", mmx_text);
      return;
    }
    const int back = fft_version_implementation(FFT_STAGE_FFT1_BACK, ui.rx_rf_channels,
                                                genparm[FIRST_BCKFFT_VERSION]);
    if (back < 0) {
      std::snprintf(reason, size, "Backwards FFT1 version incompatible with no of channels");
      return;
    }
    if (fft_implementations[back].needs_mmx != 0 && mmx_present == 0) {
      std::snprintf(reason, size, "%s", mmx_text);
      return;
    }
    const int fft2 = fft_version_implementation(FFT_STAGE_FFT2, ui.rx_rf_channels,
                                                genparm[SECOND_FFT_VERSION]);
    if (fft2 < 0) {
      std::snprintf(reason, size, "FFT2 version incompatible with no of channels");
      return;
    }
    if (fft_implementations[fft2].needs_mmx != 0 && mmx_present == 0) {
      std::snprintf(reason, size, "%s", mmx_text);
      return;
    }
    // The attenuations may not pass what the transform sizes allow; the
    // message gives the key's static range.
    dsp_sizes s;
    const int outcome = compute_dsp_sizes(dsp_size_inputs_now(), s);
    if (outcome == DSP_SIZES_OK || outcome == DSP_SIZES_TOO_LARGE) {
      const int keys[2] = {FIRST_BCKFFT_ATT_N, SECOND_FFT_ATT_N};
      const int limits[2] = {fft1_att_limit(s), fft2_att_limit(s)};
      for (int k = 0; k < 2; k++) {
        const int i = keys[k];
        if (genparm[i] > limits[k]) {
          std::snprintf(reason, size, "Illegal value for %s: %d (%d to %d)", genparm_keys[i],
                        genparm[i], genparm_min[i], genparm_max[i]);
          return;
        }
      }
    }
  }
  if (genparm[DA_OUTPUT_SPEED] < ui.rx_min_da_speed || genparm[DA_OUTPUT_SPEED] > ui.rx_max_da_speed)
    std::snprintf(reason, size, "Output sampling speed out of range %d  (%d to %d)",
                  genparm[DA_OUTPUT_SPEED], ui.rx_min_da_speed, ui.rx_max_da_speed);
}

// A recording replayed without a first line of its own: the user says which
// mode it is for and how to replay it.
void ask_replay_settings() {
  clear_screen();
  char line[64];
  for (int m = 0; m < MODE_COUNT; m++) {
    std::snprintf(line, sizeof line, "%c=%s", 'A' + m, mode_names[m]);
    screen_text(0, 2 + m, line);
  }
  set_text_colour(15);
  screen_text(5, 13, "Select Rx mode");
  for (;;) {
    await_key_upper();
    if (kill_all_flag) return;
    if (current_key >= 'A' && current_key <= 'J') break;
  }
  run_mode = current_key - 'A';
  clear_screen();
  auto yes_no = [](int row, const char *question) {
    screen_text(5, row, question);
    for (;;) {
      await_key_upper();
      if (kill_all_flag) return 0;
      if (current_key == 'Y') return 1;
      if (current_key == 'N') return 0;
    }
  };
  replay_loop = yes_no(5, "Repeat recording endlessly (Y/N)?");
  if (kill_all_flag) return;
  if (wav_input && ui.rx_ad_channels == 2) {
    wav_iq = yes_no(6, "Stereo recording. Interpret as I/Q data (Y/N) ?");
    if (kill_all_flag) return;
    if (wav_iq) wav_invert = yes_no(7, "Invert frequency scale (Y/N) ?");
  }
  set_text_colour(7);
}

// A file named on the recording's list line that is not a parameter file of
// a recording is left as it is: it is neither used nor written over.
void refuse_foreign_parfile() {
  clear_screen();
  char line[120];
  std::snprintf(line, sizeof line, "File %s is not a parameter file for a recording.",
                rec_parfile_name);
  screen_text(5, 8, line);
  screen_text(5, 10, "The file is left unchanged; the mode's own parameters are used.");
  screen_text(20, 13, "Press any key");
  await_key_refresh();
  std::memcpy(left_alone_file, rec_parfile_name, sizeof left_alone_file);
  rec_parfile_name[0] = 0;
}

// Opens the recording that was replayed to its end again, with the list
// line chosen before; 1 (internal error 3641 reported) when that fails.
// The list line names its parameter file again: one refused before stays
// out of use.
int reopen_finished_recording() {
  if (open_adfile_recording(-1) == 0) {
    if (rec_parfile_name[0] != 0 && left_alone(rec_parfile_name)) rec_parfile_name[0] = 0;
    return 0;
  }
  omberr(3641);
  return 1;
}

}  // namespace

int write_mode_parameters() {
  genparm_path = rec_parfile_name[0] != 0 ? rec_parfile_name : mode_file();
  if (left_alone(genparm_path)) {
    parameters_for_this_run_only(genparm_path);
    return 0;
  }
  std::FILE *f;
  if (rec_parfile_name[0] != 0) {
    f = std::fopen(genparm_path, "w");
    if (f != nullptr) {
      std::fprintf(f, "%c%c", 'A' + run_mode, replay_loop + '0');
      if (wav_input) std::fprintf(f, "%c%c", wav_iq + '0', wav_invert + '0');
      std::fprintf(f, "\n");
    }
  } else {
    f = std::fopen(genparm_path, "w");
  }
  if (f == nullptr) {
    clear_screen();
    file_create_error(genparm_path, 0);
    return 1;
  }
  parfile_field fields[GENPARM_SIZE];
  genparm_fields(fields);
  write_parfile_fields(f, fields, GENPARM_SIZE);
  write_parfile_trailer(f);
  return 0;
}

void load_mode_parameters(int edit) {
  if (kill_all_flag) return;
  char reason[200] = {};
  bool write_rec_file = false;
  // Unless the same recording is replayed again, the file refused on an
  // earlier list line is nobody's concern any more.
  if (file_state != 4) left_alone_file[0] = 0;
  if (edit == 0) {
    parfile_field fields[GENPARM_SIZE];
    genparm_fields(fields);
    bool first_line = false;
    parfile_result result{PARFILE_MISSING, -1};
    genparm_path = mode_file();
    // 1. The recording's own parameter file.
    if (rec_parfile_name[0] != 0) {
      std::FILE *f = std::fopen(rec_parfile_name, "r");
      if (f == nullptr) {
        write_rec_file = true;
      } else {
        char data[PARFILE_BUFFER_SIZE + 8];
        const int n = read_text_file(f, data, sizeof data);
        std::fclose(f);
        const int skip = parse_first_line(data, n);
        if (skip < 0) {
          refuse_foreign_parfile();
          if (kill_all_flag) return;
        } else {
          first_line = true;
          genparm_path = rec_parfile_name;
          result = parse_parfile(data + skip, n - skip, fields, GENPARM_SIZE);
        }
      }
    }
    // 2. A recording without a first line: ask for the mode and the replay.
    if (file_state == 2 && !first_line) {
      ask_replay_settings();
      if (kill_all_flag) return;
    }
    // 3. The mode file.
    if (!first_line) {
      genparm_path = mode_file();
      result = read_parfile(genparm_path, "r", fields, GENPARM_SIZE);
    }
    apply_wav_flags();
    if (result.outcome == PARFILE_MISSING) {
      std::snprintf(reason, sizeof reason, "%s file missing", mode_file());
    } else {
      refusal_reason(result, reason, sizeof reason);
    }
    // 6. A replayed recording that reached its end is opened again, so
    // that the run has its input.
    if (reason[0] == 0 && file_state == 4) {
      if (reopen_finished_recording() != 0) return;
    } else if (reason[0] == 0 && genparm[MODE_AD_SPEED] != ui.rx_ad_speed)
      std::snprintf(reason, sizeof reason, "Input sampling speed changed %d  (old=%d)",
                    ui.rx_ad_speed, genparm[MODE_AD_SPEED]);
    if (reason[0] == 0) validate_genparm(reason, sizeof reason);
    if (reason[0] == 0) {
      clamp_output_channels();
      apply_wav_flags();
      afc_off_clears_morse();
      if (write_rec_file) {
        write_mode_parameters();
        apply_wav_flags();
      }
      return;
    }
    // 9. Tell why, take the mode's defaults and edit them.
    prompt_parameter_reason(reason);
    if (kill_all_flag) return;
    std::memcpy(genparm, genparm_defaults[run_mode], sizeof genparm_defaults[run_mode]);
    genparm[MODE_AD_SPEED] = ui.rx_ad_speed;
  }
  // 10. The parameter screens, then the file is written again.
  if (file_state == 4 && reopen_finished_recording() != 0) return;
  apply_wav_flags();
  setup_genparm(mode_names[run_mode]);
  if (kill_all_flag) return;
  genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
  save_ui();
  if (write_mode_parameters() != 0) return;
  apply_wav_flags();
  afc_off_clears_morse();
}

}  // namespace ombrix
