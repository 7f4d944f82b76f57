// The seed corpora of the fuzz targets, made by the program's own writers
// before the fuzzers run: ombrix_fuzz_seeds DIR fills DIR/<target>/.
//
//   userint      save_par_userint on a first-run record and on set-up stations
//   modepar      write_mode_parameters: the mode file of every mode with its
//                defaults, and parameter files of raw and WAV recordings
//   winrec       save_window_record for every row of the record table
//   graphrec     the wide graph's record as init_wide_graph writes it on a
//                planned run, the baseband graph's defaults written by
//                save_window_record, and the winrec seeds of the two
//   rawfile      encode_raw_header (current and old form) followed by the
//                calibration copies and the samples, as toggle_raw_recording
//                and the input write them (pack_raw18_block for 32-bit input)
//   wavfile      encode_wav_header followed by samples, as the WAV output
//                writes them (also with the size of a file still open)
//   corrections  filter-response and I/Q-balance files
//   reclist      recording lists
//   texts        the shipped data/help.omb and data/errors.omb
//   stations     "own_info" and "ombrix_dxdata" as key M writes them, and
//                station lists of each format
//   netpacket    the packets of the raw and fft1 streams as the input
//                hand-off fills them
//   netmsg       a receiver's control messages
//
// The calibration files and the recording lists have no writer in the
// program: the calibration that writes the correction files is not built
// yet, and the lists are written by the user. Their seeds are made to the
// formats their readers take (the calibration files with the program's
// header constants; the list lines of the README).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eme/eme.h"
#include "frame/frame.h"
#include "fuzz/support.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "modes/modes.h"
#include "params/params.h"
#include "wideband/wideband.h"

using namespace ombrix;
namespace fs = std::filesystem;

namespace {

fs::path out_dir;

std::string read_all(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void seed(const char *target, const std::string &name, const std::string &bytes) {
  const fs::path dir = out_dir / target;
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  f << bytes;
  if (!f) {
    std::fprintf(stderr, "ombrix_fuzz_seeds: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

// A file the program wrote in the working directory, taken as a seed.
void seed_file(const char *target, const std::string &name, const char *written) {
  seed(target, name, read_all(written));
  fs::remove(written);
}

void put32(std::string &s, int32_t v) {
  uint8_t b[4];
  put_le32(b, static_cast<uint32_t>(v));
  s.append(reinterpret_cast<const char *>(b), 4);
}
void put_float(std::string &s, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put32(s, static_cast<int32_t>(u));
}

// ---------------------------------------------------------------- par_userint
void userint_seeds() {
  // What the first-run questions leave (mode 10, 25 % of a screen, no input yet).
  ui = ui_record{};
  ui.vga_mode = 10;
  ui.screen_width = 25;
  ui.screen_height = 100;
  ui.font_scale = 5;
  ui.mouse_speed = 8;
  ui.process_priority = 1;
  ui.rx_input_mode = -1;
  ui.tx_da_device_no = -1;
  save_par_userint();
  seed_file("userint", "first_run", USERINT_FILE_NAME);

  ui = fuzz::station_ui();
  save_par_userint();
  seed_file("userint", "station_real", USERINT_FILE_NAME);

  ui = fuzz::station_ui();
  ui.rx_input_mode = INPUT_IQ | INPUT_TWO_RF | INPUT_WORDS32;
  ui.rx_rf_channels = 2;
  ui.rx_ad_channels = 4;
  ui.rx_ad_speed = 192000;
  ui.rx_ad_device_no = 1;
  ui.rx_da_device_no = 2;
  ui.parport = 888;
  ui.parport_read_pin = 10;
  ui.network_flag = NET_RECEIVE_FFT1 | 1;
  ui.tx_enable = 1;
  ui.tx_ad_speed = 48000;
  ui.tx_da_speed = 48000;
  ui.tx_da_device_no = 3;
  ui.tx_pilot_tone_db = -30;
  ui.tx_pilot_microsec = 1000;
  save_par_userint();
  seed_file("userint", "station_iq", USERINT_FILE_NAME);
}

// ---------------------------------------------------------------- mode files
void mode_defaults(int mode) {
  run_mode = mode;
  std::memcpy(genparm, genparm_defaults[mode], sizeof genparm_defaults[mode]);
  genparm[MODE_AD_SPEED] = 96000;
  genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
}

void modepar_seeds() {
  rec_parfile_name[0] = 0;
  wav_input = 0;
  for (int m = 0; m < MODE_COUNT; m++) {
    mode_defaults(m);
    write_mode_parameters();
    seed_file("modepar", mode_parfile_names[m], mode_parfile_names[m]);
  }
  // Normal CW with the AFC, the spur removal and the Morse decoder on.
  mode_defaults(1);
  genparm[AFC_ENABLE] = 2;
  genparm[MAX_NO_OF_SPURS] = 10;
  genparm[CW_DECODE_ENABLE] = 1;
  write_mode_parameters();
  seed_file("modepar", "par_cw_afc", "par_cw");

  // The parameter files of recordings: a raw recording replayed in a loop,
  // WAV files as I/Q with an inverted scale and as two channels.
  std::strcpy(rec_parfile_name, "par_seed_rec");
  mode_defaults(3);
  replay_loop = 1;
  write_mode_parameters();
  seed_file("modepar", "rec_raw_ssb", rec_parfile_name);
  wav_input = 1;
  mode_defaults(1);
  wav_iq = 1;
  wav_invert = 1;
  write_mode_parameters();
  seed_file("modepar", "rec_wav_iq", rec_parfile_name);
  mode_defaults(0);
  replay_loop = 0;
  wav_iq = 0;
  wav_invert = 0;
  write_mode_parameters();
  seed_file("modepar", "rec_wav_stereo", rec_parfile_name);
  wav_input = 0;
  rec_parfile_name[0] = 0;
}

// ---------------------------------------------------------------- window records
void winrec_seeds() {
  run_mode = 1;
  rec_parfile_name[0] = 0;
  ag = {100, 300, 500, 799, 1, 5, 2, 10, 3, AG_CHECK, 10.0f, 100.0f, 20.0f, 200.0f};
  wg = {0, 210, 0, 799, 120, 2, 0, 1000, 2400, 5, 5, 10, 0, WG_CHECK, -10.0f, 60.0f, 20.0f, 1.5f};
  bg = {};
  bg.ytop = 212;
  bg.ybottom = 400;
  bg.xleft = 100;
  bg.xright = 500;
  bg.yborder = 300;
  bg.fft3_avgnum = 5;
  bg.pixels_per_point = 1;
  bg.coh_factor = 10;
  bg.agc_flag = 1;
  bg.agc_attack = 2;
  bg.agc_release = 5;
  bg.waterfall_avgnum = 5;
  bg.mouse_wheel_step = 2;
  bg.check = BG_CHECK;
  bg.filter_flat = 150.0f;
  bg.filter_curved = 250.0f;
  bg.yzero = 1.0f;
  bg.yrange = 4096.0f;
  bg.bandwidth = 23.4375f;
  bg.bfo_freq = 475.0f;
  bg.output_gain = 0.05f;
  bg.waterfall_gain = 1.0f;
  bg.waterfall_zero = 20.0f;
  bg.oscill_gain = 0.1f;
  hg = {212, 400, 0, 98, 1, 2, 0, 4, 1, 5, 10, 20, HG_CHECK, 1.0f, 2.0f, 3.0f, 4.0f, 0.5f, 0.25f};
  pg = {400, 500, 0, 200, 1, 5, PG_CHECK, 45.0f, 0.5f, -0.5f, 0.125f};
  cg = {400, 500, 200, 400, 1, 0};
  eg = {500, 599, 0, 300, 1};
  fg = {500, 599, 300, 500, 100, -1, 3, 1, 0.001, 14.0251234567};
  mg = {500, 599, 500, 700, 1, 5, 2, MG_CHECK, 1.0f, -120.0f, -73.0f, 9.0f};
  tg = {500, 599, 700, 799, 2, 1, 14.0251234567, 0.0001, 14.0};
  static const char *const tags[WINREC_ROWS] = {"ag", "wg", "bg", "hg", "pg",
                                                "cg", "eg", "fg", "mg", "tg"};
  for (int row = 0; row < WINREC_ROWS; row++) {
    save_window_record(row);
    const std::string name = std::string("par_cw_") + tags[row];
    if (row == WINREC_WG || row == WINREC_BG) seed("graphrec", name, read_all(name));
    seed_file("winrec", name, name.c_str());
  }
}

// The records the two graph windows write on a run (fuzz::plan_run): the
// wide graph's after its maker laid out the defaults, the baseband graph's
// defaults.
void graphrec_seeds() {
  fuzz::plan_run();
  wg = {};
  window_count = 0;
  init_wide_graph();
  seed_file("graphrec", "wg_made", "par_cw_wg");
  set_bg_defaults();
  bg.check = BG_CHECK;
  save_window_record(WINREC_BG);
  seed_file("graphrec", "bg_defaults", "par_cw_bg");
}

// ---------------------------------------------------------------- calibration files
// The filter-response file of `records` records: with count 0
// a flat per-bin response of 2^n points, else a time sequence of `count`
// points (an impulse); the desired response 1 everywhere.
std::string filter_file(int n, int count, int mode, int input_mode, int speed, int rf) {
  const int S = 1 << n, records = count > 0 ? count : S;
  const int32_t h[CAL_HEADER_WORDS] = {n, S, mode, input_mode, 0, speed, rf, count, 0, 0};
  std::string s;
  for (int32_t w : h) put32(s, w);
  for (int k = 0; k < records; k++)
    for (int c = 0; c < rf; c++) {
      const bool one = count == 0 || k == 0;
      put_float(s, one ? (c == 0 ? 1.0f : 0.5f) : 0.0f);
      put_float(s, 0.0f);
    }
  for (int k = 0; k < records; k++) put_float(s, 1.0f);
  for (int32_t w : h) put32(s, w);
  return s;
}

// The I/Q-balance file of `segments` segments of small corrections.
std::string iq_file(int segments, int input_mode, int speed, int rf) {
  const int32_t h[CAL_HEADER_WORDS] = {segments, input_mode & 4, speed, rf, IQ_FILE_FORMAT,
                                       0,        0,              0,     0,  0};
  std::string s;
  for (int32_t w : h) put32(s, w);
  for (int i = 0; i < 4 * 2 * rf * segments; i++)
    put_float(s, 0.001f * static_cast<float>((i % 7) - 3));
  for (int32_t w : h) put32(s, w);
  return s;
}

// For the corrections target's run: Normal CW, I/Q on two RF channels at
// 96 kHz, a first FFT of 256 points (fuzz_corrections.cpp). Stored tables
// of fewer and of more points than the transform, and a time sequence.
void corrections_seeds() {
  const int iq2 = INPUT_IQ | INPUT_TWO_RF;
  seed("corrections", "filter_64", filter_file(6, 0, 1, iq2, 96000, 2));
  seed("corrections", "filter_1024", filter_file(10, 0, 1, iq2, 96000, 2));
  seed("corrections", "filter_seq_16", filter_file(6, 16, 1, iq2, 96000, 2));
  seed("corrections", "filter_seq_512", filter_file(9, 512, 1, iq2, 96000, 2));
  seed("corrections", "iq_8", iq_file(8, iq2, 96000, 2));
  seed("corrections", "filter_and_iq",
       filter_file(6, 0, 1, iq2, 96000, 2) + iq_file(8, iq2, 96000, 2));
}

// ---------------------------------------------------------------- raw recordings
std::string raw_header_bytes(const raw_header &h) {
  uint8_t b[RAW_HEADER_BYTES];
  const int n = encode_raw_header(h, b);
  return std::string(reinterpret_cast<const char *>(b), static_cast<size_t>(n));
}

// 16-bit samples of a tone, `frames` frames of `channels` samples.
std::string samples16(int frames, int channels) {
  std::string s;
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++) {
      const int v = static_cast<int>(8000 * std::sin(0.3 * i + c));
      s.push_back(static_cast<char>(v & 0xff));
      s.push_back(static_cast<char>((v >> 8) & 0xff));
    }
  return s;
}

void rawfile_seeds() {
  raw_header h;
  h.start_time = 1700000000.25;
  h.freq = 14.025;
  h.direction = 1;
  h.input_mode = 0;
  h.rf_channels = 1;
  h.ad_channels = 1;
  h.ad_speed = 48000;
  seed("rawfile", "real_16bit", raw_header_bytes(h) + samples16(64, 1));

  // I/Q with the copies of both calibration files, as a recording made
  // while both corrections were in force.
  h.input_mode = INPUT_IQ;
  h.ad_channels = 2;
  h.direction = -1;
  h.cal_flags = 3;
  seed("rawfile", "iq_both_copies",
       raw_header_bytes(h) + filter_file(6, 0, 1, INPUT_IQ, 48000, 1) +
           iq_file(8, INPUT_IQ, 48000, 1) + samples16(64, 2));
  h.cal_flags = 1;
  seed("rawfile", "iq_filter_copy",
       raw_header_bytes(h) + filter_file(4, 8, 2, INPUT_IQ, 48000, 1) + samples16(32, 2));

  // 32-bit words on two RF channels, in the packed 18-bit form.
  h.input_mode = INPUT_IQ | INPUT_TWO_RF | INPUT_WORDS32;
  h.rf_channels = 2;
  h.ad_channels = 4;
  h.ad_speed = 192000;
  h.cal_flags = 0;
  std::vector<uint8_t> words(4 * 64), packed(9 * 16);
  for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<uint8_t>(i * 37);
  pack_raw18_block(words.data(), 64, packed.data());
  seed("rawfile", "words32_two_rf",
       raw_header_bytes(h) + std::string(packed.begin(), packed.end()));

  // The old form, without time, frequency and direction.
  raw_header old;
  old.current = false;
  old.input_mode = 0;
  old.rf_channels = 1;
  old.ad_channels = 1;
  old.ad_speed = 8000;
  seed("rawfile", "old_form", raw_header_bytes(old) + samples16(32, 1));
}

// ---------------------------------------------------------------- WAV files
void wavfile_seeds() {
  struct form {
    const char *name;
    int channels, rate, sample_bytes;
    bool open;  // the size of a file still being written
  };
  for (const form &f : {form{"mono8", 1, 8000, 1, false}, form{"mono16", 1, 48000, 2, false},
                        form{"stereo16", 2, 48000, 2, false}, form{"stereo24", 2, 96000, 3, false},
                        form{"stereo16_open", 2, 11025, 2, true}}) {
    const int frames = 32, data = frames * f.channels * f.sample_bytes;
    uint8_t h[WAV_HEADER_BYTES];
    encode_wav_header(h, f.channels, f.rate, f.sample_bytes, f.open ? WAV_OPEN_SIZE : data);
    std::string s(reinterpret_cast<const char *>(h), sizeof h);
    for (int i = 0; i < data; i++) s.push_back(static_cast<char>((i * 29) & 0xff));
    seed("wavfile", f.name, s);
  }
}

// ---------------------------------------------------------------- recording lists
void reclist_seeds() {
  seed("reclist", "one_name", "test.raw\n");
  seed("reclist", "name_and_parfile", "test.raw par_test_raw\n");
  seed("reclist", "lines", "test.raw par_test_raw\ncw.wav par_cw_wav\n\nrec3.raw\r\n  rec4.raw par_rec4\n");
}

// ---------------------------------------------------------------- texts
void texts_seeds(const fs::path &source) {
  seed("texts", "help.omb", read_all(source / "data" / HELP_FILE));
  seed("texts", "errors.omb", read_all(source / "data" / ERROR_FILE));
}

// ---------------------------------------------------------------- stations
// The station lists are written by other programs: their seeds follow the
// formats the readers take. "own_info" and "ombrix_dxdata" come from the
// build of key M on those lists.
void stations_seeds() {
  std::string eme(277, ' ');
  eme.replace(0, 5, "G3SEK");
  eme.replace(166, 13, "52.50N  1.20W");
  eme[275] = '\r';
  eme[276] = '\n';
  seed("stations", "allcalls.dta", "K1JT\nW5UN\r\n\r\nOH2PO\n");
  seed("stations", "eme.dta", eme + "\\" + std::string(276, ' '));
  seed("stations", "dir.skd", "DL7APV,52.4N,13.3E,Berlin\nW5UN,33.0N,96.0W,x\nZERO,0,0,x\n,,,\n");
  seed("stations", "CALL3.TXT", "/ a comment\nK1JT,FN20,x\nW5UN,EM15,\nZZZZZZ,AA00,\n");
  fs::create_directories(EME_DIRECTORY);
  std::ofstream(std::string(EME_DIRECTORY) + "allcalls.dta") << "K1JT\nW5UN\n";
  std::ofstream(std::string(EME_DIRECTORY) + "CALL3.TXT") << "K1JT,FN20,x\nOH2PO,KP20ll,\n";
  own_info = {1, -2, 59.5f, 18.25f};
  if (!build_station_table()) std::exit(1);
  seed("stations", "ombrix_dxdata", read_all(DX_DATA_FILE));
  seed("stations", "own_info", read_all(OWN_INFO_FILE));
}

}  // namespace

// The network seeds: packets of each raw stream and of the fft1 stream as
// the input hand-off fills them, and control messages as a receiver sends
// them (the piece sizes first).
std::string net_captured;
net_packet *net_filling = nullptr;
void net_capture() {
  net_captured.append(reinterpret_cast<const char *>(net_filling->bytes), NET_PACKET_BYTES);
}
void netpacket_seeds() {
  std::vector<uint8_t> block(4096);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 37 + 11);
  struct {
    const char *name;
    int stream;
  } streams[] = {{"raw16", NET_RAW16}, {"raw18", NET_RAW18}, {"raw24", NET_RAW24}};
  for (const auto &st : streams) {
    net_packet p{};
    net_send_state s{};
    net_filling = &p;
    net_captured.clear();
    for (int b = 0; b < 3; b++) {
      net_set_block_fields(p, 1000 * b, 14.1, 1);
      net_set_rate_channels(p, -1.0f, -1);
      if (st.stream == NET_RAW16) net_fill_raw16(block.data(), 4096, false, p, s, net_capture);
      if (st.stream == NET_RAW18) net_fill_raw18(block.data(), 2304, p, s, net_capture);
      if (st.stream == NET_RAW24) net_fill_raw24(block.data(), 4096, p, s, net_capture);
    }
    seed("netpacket", st.name, net_captured);
  }
  std::vector<uint8_t> ring(8 * 2048);
  for (size_t i = 0; i < ring.size(); i++) ring[i] = static_cast<uint8_t>(i * 13);
  net_packet p{};
  net_send_state s{};
  net_filling = &p;
  net_captured.clear();
  for (int t = 1; t <= 6; t++) {
    net_set_block_fields(p, t, 7.0, -1);
    net_set_rate_channels(p, 0.0f, 0);
    net_fill_fft1(ring.data(), static_cast<int>(ring.size()), (t * 2048) % 16384, 2048, 0.0f, true,
                  2048, p, s, net_capture);
  }
  seed("netpacket", "fft1", net_captured);
}
void netmsg_seeds() {
  std::string m = std::string("\x08\x03\x01\x20", 4);
  for (int32_t code : {41656, 41653, 41654, 41655, 41651}) {
    put32(m, code);
    put32(m, -1);
  }
  put32(m, 41652);
  put32(m, 3);
  for (int32_t f : {1234, 7000000, 14000000}) put32(m, f);
  put32(m, 41567);
  put32(m, 7000000);
  seed("netmsg", "session", m);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  out_dir = fs::absolute(argv[1]);
  fs::create_directories(out_dir);
  fuzz::start();  // the writers work in a scratch working directory
  userint_seeds();
  modepar_seeds();
  winrec_seeds();
  graphrec_seeds();
  corrections_seeds();
  rawfile_seeds();
  wavfile_seeds();
  reclist_seeds();
  texts_seeds(OMBRIX_SOURCE_DIR);
  stations_seeds();
  netpacket_seeds();
  netmsg_seeds();
  if (internal_error_code != 0) {
    std::fprintf(stderr, "ombrix_fuzz_seeds: internal error %d\n", internal_error_code.load());
    return 1;
  }
  return 0;
}
