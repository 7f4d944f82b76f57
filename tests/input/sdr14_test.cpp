// The SDR-14 and SDR-IQ: the bytes of every control message, the RCF filter
// against a computation of its own, "par_sdr14" written and read back, the
// set-up screen and thread 4 against the simulated SDR-IQ (blocks in timf1,
// changes during the run, a receiver that goes away, a start that cannot
// go on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/input/usb_testing.h"
#include "tests/support/parfile_texts.h"

namespace ombrix {
namespace {

using bytes = std::vector<uint8_t>;

// Runs a message builder that takes only the buffer and keeps as many bytes as it returns. The 16
// bytes leave room for the longest message checked here, the 10 of a frequency.
bytes built(int (*f)(uint8_t *)) {
  uint8_t m[16] = {};
  return bytes(m, m + f(m));
}

TEST(Sdr14Messages, EveryControlMessageHasTheBytesOfTheProtocol) {
  struct message {
    const char *name;
    bytes got, expected;
  };
  // The same for builders that take more arguments: each table row wraps its call in a lambda. The
  // calls run while the table is being filled, so the loop below only compares.
  auto make = [](auto &&f) {
    uint8_t m[16] = {};
    const int n = f(m);
    return bytes(m, m + n);
  };
  // Numbers go out low byte first: 14.074 MHz is 14074000 Hz, 0xD6C090, sent as 90 C0 D6 00. For
  // the SDR-IQ gains the last argument, 20, is the attenuator's threshold, and -20 dB already
  // counts as attenuated. Bit 0x80 then stands for 10 dB, and the low bits carry the remaining -10
  // dB: 0x80 + 0x28 = 0xA8.
  const message table[] = {
      {"request name", make([](uint8_t *m) { return sdr14_msg_request(m, 1); }), {0x04, 0x20, 0x01, 0x00}},
      {"request serial number", make([](uint8_t *m) { return sdr14_msg_request(m, 2); }),
       {0x04, 0x20, 0x02, 0x00}},
      {"request interface version", make([](uint8_t *m) { return sdr14_msg_request(m, 3); }),
       {0x04, 0x20, 0x03, 0x00}},
      {"request firmware version", make([](uint8_t *m) { return sdr14_msg_request_version(m, 1); }),
       {0x05, 0x20, 0x04, 0x00, 0x01}},
      {"request boot version", make([](uint8_t *m) { return sdr14_msg_request_version(m, 0); }),
       {0x05, 0x20, 0x04, 0x00, 0x00}},
      {"idle", make([](uint8_t *m) { return sdr14_msg_state(m, 0, 0); }),
       {0x08, 0x00, 0x18, 0x00, 0x81, 0x01, 0x00, 0x00}},
      {"start", make([](uint8_t *m) { return sdr14_msg_state(m, 1, 0); }),
       {0x08, 0x00, 0x18, 0x00, 0x81, 0x02, 0x00, 0x00}},
      {"start, SDR-14 direct input", make([](uint8_t *m) { return sdr14_msg_state(m, 1, 1); }),
       {0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x00, 0x00}},
      {"frequency 14.074 MHz",
       make([](uint8_t *m) { return sdr14_msg_frequency(m, sdr14_frequency_hz(14.074)); }),
       {0x0A, 0x00, 0x20, 0x00, 0x00, 0x90, 0xC0, 0xD6, 0x00, 0x01}},
      {"SDR-14 gain 10 dB", make([](uint8_t *m) { return sdr14_msg_gain(m, SDR14_DEVICE, 10, 0); }),
       {0x06, 0x00, 0x38, 0x00, 0x00, 0x0A}},
      {"SDR-14 gain -20 dB", make([](uint8_t *m) { return sdr14_msg_gain(m, SDR14_DEVICE, -20, 1); }),
       {0x06, 0x00, 0x38, 0x00, 0x00, 0xEC}},
      // 127 / 10^0.5 + 0.5 = 40.66: 40; 127 / 10^1 + 0.5 = 13.2 with the
      // attenuator bit.
      {"SDR-IQ gain 0 dB", make([](uint8_t *m) { return sdr14_msg_gain(m, SDRIQ_DEVICE, 0, 20); }),
       {0x06, 0x00, 0x38, 0x00, 0x01, 0x7F}},
      {"SDR-IQ gain -10 dB above the attenuator",
       make([](uint8_t *m) { return sdr14_msg_gain(m, SDRIQ_DEVICE, -10, 20); }),
       {0x06, 0x00, 0x38, 0x00, 0x01, 0x28}},
      {"SDR-IQ gain -30 dB with the attenuator",
       make([](uint8_t *m) { return sdr14_msg_gain(m, SDRIQ_DEVICE, -30, 20); }),
       {0x06, 0x00, 0x38, 0x00, 0x01, 0x8D}},
      {"SDR-IQ gain -20 dB at the attenuator's edge",
       make([](uint8_t *m) { return sdr14_msg_gain(m, SDRIQ_DEVICE, -20, 20); }),
       {0x06, 0x00, 0x38, 0x00, 0x01, 0xA8}},
      {"register 0x30B = 3", make([](uint8_t *m) { return sdr14_msg_register(m, 0x30B, 3); }),
       {0x09, 0xA0, 0x0B, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00}},
      {"register 0x0FF = -5",
       make([](uint8_t *m) { return sdr14_msg_register(m, 0xFF, static_cast<uint32_t>(-5)); }),
       {0x09, 0xA0, 0xFF, 0x00, 0xFB, 0xFF, 0xFF, 0xFF, 0x00}},
      {"data acknowledge", built(sdr14_msg_data_ack), {0x03, 0x60, 0x00}},
  };
  // The upper three bits of the second byte are no part of the length and have to be masked off:
  // 0x04 0x20 reads as 0x2004, and & 0x1FFF leaves 4.
  for (const message &m : table) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.got, m.expected);
    // The header's low 13 bits give the length the message is sent with.
    EXPECT_EQ(static_cast<size_t>((m.got[0] | (m.got[1] << 8)) & 0x1FFF), m.got.size());
  }
}

// The scales are bit lengths of powers of the halved decimation: 10 / 2 = 5, and 5^2 = 25 takes 5
// bits, 5^5 = 3125 takes 12. They stop at 6 and 20, which the second row reaches. The taps are
// half the product of the three decimations, cut to a whole number (105 / 2 = 52) and held to 256.
TEST(Sdr14Messages, CicScalesAndTapsOfTheEdgeCases) {
  struct edge {
    int m2, m5, mr;
    int taps, cic2_scale, cic5_scale, reg_30b;
  };
  const edge edges[] = {
      {10, 10, 5, 250, 5, 12, 3},     // 25 is 5 bits long, 3125 12
      {16, 32, 32, 256, 6, 20, 0},    // 64 would be 7 bits, 16^5 21
      {2, 2, 2, 4, 1, 1, 126},
      {3, 5, 7, 52, 1, 6, 102},       // integer halves: 1 and 2^5 = 32
  };
  for (const edge &e : edges) {
    SCOPED_TRACE(testing::Message() << e.m2 << " " << e.m5 << " " << e.mr);
    EXPECT_EQ(sdr14_rcf_taps(e.m2, e.m5, e.mr), e.taps);
    EXPECT_EQ(sdr14_cic2_scale(e.m2), e.cic2_scale);
    EXPECT_EQ(sdr14_cic5_scale(e.m5), e.cic5_scale);
    // Worked from the row's own taps: 250 gives 128 - 125 = 3, which the run against the simulator
    // finds in register 0x30B. The full 256 taps give 0.
    EXPECT_EQ((128 - e.taps / 2) & 0xFF, e.reg_30b);
  }
}

// ---------------------------------------------------------------- the RCF filter
// The design computed here on its own: the transforms as cosine sums (the
// data are real and even), straight from the steps.
struct reference_design {
  // The one working array, which every step changes in place. Between steps it is even about index
  // 0, or about index 128 after swap_halves.
  double re[256] = {};
  // Half-width of the summing window. width() sets it and coefficients() relies on it, so width()
  // has to run first, and a negative result must not go on to coefficients().
  int h = 0;
  // Makes both values of a mirrored pair exactly equal, which rounding in the transforms may have
  // spoiled. Indices 0 and 128 are their own mirrors and stay as they are.
  void symmetrise() {
    for (int i = 1; i < 128; i++) re[i] = re[256 - i] = 0.5 * (re[i] + re[256 - i]);
  }
  // A plain sum over all 256 inputs for each output. For real, even data the sine part cancels, so
  // cosines alone give the whole transform. The cosine repeats every 256 steps, so n * k can be
  // masked with 255 to index the table.
  void cosine_transform(double scale) {
    static const std::vector<double> cosines = [] {
      std::vector<double> c(256);
      for (int i = 0; i < 256; i++) c[i] = std::cos(2.0 * M_PI * i / 256.0);
      return c;
    }();
    // Every output needs all the inputs, so the results wait here until the last one is done.
    double out[256];
    for (int k = 0; k < 256; k++) {
      double s = 0.0;
      for (int n = 0; n < 256; n++) s += re[n] * cosines[(n * k) & 255];
      out[k] = s * scale;
    }
    std::copy(out, out + 256, re);
  }
  // Moves index 0 to 128 and back again: a second call undoes the first.
  void swap_halves() {
    for (int i = 0; i < 128; i++) std::swap(re[i], re[i + 128]);
  }
  // Steps 1 to 5; the width h.
  int width(int m2, int m5, int mr) {
    // The same number as the filter's taps: 10 * 10 * 5 / 2 = 250, while 16 * 32 * 32 / 2 = 8192
    // is held to 256. A larger d makes f smaller and the bell curve below wider.
    int d = m2 * m5 * mr / 2;
    if (d > 256) d = 256;
    const float f = 0.5f * std::sqrt(1.0000004768371582f / static_cast<float>(d));
    std::fill(re, re + 256, 0.0);
    // A bell curve with its peak at index 0 and its left half wrapped to the top of the array.
    // Index 128 has no partner and stays 0.
    re[0] = 1.0;
    for (int m = 1; m < 128; m++) re[m] = re[256 - m] = std::exp(-std::pow(static_cast<double>(f) * m, 2));
    cosine_transform(1.0 / 256.0);
    symmetrise();
    // Tiny values become exactly zero and so add nothing to the window sums in coefficients().
    for (double &v : re)
      if (std::fabs(v) < 1e-6) v = 0.0;
    // m becomes the first index at which the transformed curve is down to 0.3162 of its peak. For
    // 10, 10, 5 the curve is at about 0.55 at index 2 and 0.26 at index 3, so m is 3.
    int m = 0;
    if (re[0] > 0.0)
      for (m = 1; m < 256 && re[m] > 0.3162 * re[0]; m++) {
      }
    // The cast cuts towards zero, which decides the border cases. For 2, 2, 18 it is 7.11 - 8 =
    // -0.89, which becomes 0 and is accepted; for 2, 2, 19 it is 6.74 - 8 = -1.26, which becomes
    // -1 and is refused. For 10, 10, 5 it is 25.6 - 3, so h is 22.
    h = static_cast<int>(128.0f / static_cast<float>(mr) - static_cast<float>(m));
    return h;
  }
  // Works on what width() left in re and needs h >= 0. The curve is centred and smeared by a
  // sliding sum, then turned back and transformed into the coefficients, which are scaled to whole
  // numbers with the peak at out[128].
  void coefficients(int32_t out[256]) {
    swap_halves();
    double im[256] = {};
    // Each sum reaches h places to both sides, so o keeps that far from the ends of the array; the
    // places left out stay 0. With h = 22, o runs from 22 to 233 and each sum has 45 terms.
    for (int o = h; o <= 255 - h; o++) {
      float s = 0.0f;
      for (int k = o - h; k <= o + h; k++) s += static_cast<float>(re[k]);
      im[o] = s;
    }
    std::copy(im, im + 256, re);
    swap_halves();
    symmetrise();
    cosine_transform(1.0);
    symmetrise();
    // Scales the peak, still at index 0 here, to 2^19 - 1.
    const float factor = static_cast<float>(524287.0 / re[0]);
    for (double &v : re) {
      v *= factor;
      // Values above 4 in size are rounded, the small ones are left to the cast below, which cuts:
      // 4.6 becomes 5 but 3.9 becomes 3. Rounding also keeps the peak at 524287 when the float
      // factor puts it a trifle below.
      if (std::fabs(v) > 4.0) v = std::round(v);
    }
    swap_halves();
    for (int i = 0; i < 256; i++) out[i] = static_cast<int32_t>(re[i]);
  }
};

TEST(Sdr14Rcf, CoefficientsAgreeWithAnIndependentDesign) {
  for (auto [m2, m5, mr] : {std::tuple{10, 10, 5}, std::tuple{16, 32, 32}, std::tuple{5, 8, 3},
                            std::tuple{2, 10, 8}}) {
    SCOPED_TRACE(testing::Message() << m2 << " " << m5 << " " << mr);
    reference_design r;
    // Not only a check: this call fills re and h for coefficients().
    ASSERT_GE(r.width(m2, m5, mr), 0);
    int32_t want[256], got[256];
    r.coefficients(want);
    sdr14_design_rcf(m2, m5, mr, got);
    int differ = 0;
    for (int i = 0; i < 256; i++) {
      // A value close to a rounding edge may fall to either side in two separate computations,
      // hence the allowance of one. The limit of four such places below keeps a general shift from
      // passing.
      EXPECT_LE(std::abs(got[i] - want[i]), 1) << "coefficient " << i;
      differ += got[i] != want[i];
    }
    EXPECT_LE(differ, 4);
    // The filter is even about its middle and peaks there at 2^19 - 1.
    EXPECT_EQ(got[128], 524287);
    for (int i = 1; i < 128; i++) EXPECT_EQ(got[128 - i], got[128 + i]) << i;
  }
}

TEST(Sdr14Rcf, EveryAcceptedDecimationDesignsAndTheOthersAreRefused) {
  // Collected as sets so that a disagreement in either direction shows, with the decimations
  // concerned.
  std::set<std::tuple<int, int, int>> refused_here, refused;
  for (int m2 = 2; m2 <= 16; m2++)
    for (int m5 = 2; m5 <= 32; m5++)
      for (int mr = 2; mr <= 32; mr++) {
        // A fresh design for each of the 15 * 31 * 31 = 14415 combinations. Only its width is
        // taken: coefficients() could not run with a negative h.
        reference_design r;
        if (r.width(m2, m5, mr) < 0) refused_here.insert({m2, m5, mr});
        if (!sdr14_rcf_possible(m2, m5, mr)) refused.insert({m2, m5, mr});
        // Accepted or not, the design stays inside its arrays (the
        // sanitizer build watches) and gives a finite filter.
        int32_t c[256];
        sdr14_design_rcf(m2, m5, mr, c);
        ASSERT_EQ(c[128], 524287) << m2 << " " << m5 << " " << mr;
      }
  EXPECT_EQ(refused, refused_here);
  // The smallest CIC decimations leave room for small RCF decimations only.
  for (int mr : {19, 22, 26, 32}) EXPECT_TRUE(refused.count({2, 2, mr})) << mr;
  // 18 is the last RCF decimation that fits beside 2 and 2, and 19 the first that does not, so
  // both sides of the border are held.
  for (int mr : {2, 10, 18}) EXPECT_FALSE(refused.count({2, 2, mr})) << mr;
  EXPECT_FALSE(refused.count({10, 10, 5}));
}

// ---------------------------------------------------------------- "par_sdr14"
class Sdr14File : public test::input_fixture {};

TEST_F(Sdr14File, WrittenAndReadBackByteForByteAndADamagedFileIsRefused) {
  // The negative attenuation shows that a sign survives the trip through the file.
  const sdr14_record p{10, 10, 5, 3, -7, 20, SDR14_CHECK};
  ASSERT_TRUE(write_sdr14_file(p));
  const std::string text =
      "M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [3]\nAtt [-7]\nInp.sel [20]\nCheck [2150200]\n" +
      test::PARFILE_TRAILER;
  EXPECT_EQ(test::read_file("par_sdr14"), text);
  // Starts from zeros, so the equal fields below can only have come from the file.
  sdr14_record r{};
  ASSERT_EQ(read_sdr14_file(r), 0);
  EXPECT_EQ(std::tie(r.m_cic2, r.m_cic5, r.m_rcf, r.ol_rcf, r.att, r.inp_sel, r.check),
            std::tie(p.m_cic2, p.m_cic5, p.m_rcf, p.ol_rcf, p.att, p.inp_sel, p.check));
  struct damage {
    const char *name, *from, *to;
  };
  // Each case spoils one thing in the good text: a value, a key's name, the order of the keys, a
  // range or the length of the file.
  for (const damage d : {damage{"check value", "[2150200]", "[2150201]"},
                         damage{"key misspelled", "M_RCF", "M_RFC"},
                         damage{"lines swapped", "M_CIC2 [10]\nM_CIC5 [10]", "M_CIC5 [10]\nM_CIC2 [10]"},
                         damage{"RCF decimation out of range", "M_RCF [5]", "M_RCF [33]"},
                         damage{"cut before the last key", "Check [2150200]\n", ""}}) {
    SCOPED_TRACE(d.name);
    std::string t = text;
    // Replaces the first match only. A text that is not found would make replace throw, so no case
    // can pass with an undamaged file.
    t.replace(t.find(d.from), std::strlen(d.from), d.to);
    test::write_file("par_sdr14", t);
    sdr14_record q = p;
    // A value the file does not hold, so that a partial read before the refusal would show.
    q.m_cic2 = 99;
    EXPECT_EQ(read_sdr14_file(q), 2);
    EXPECT_EQ(q.m_cic2, 99);  // nothing of a refused file is taken
  }
  std::remove("par_sdr14");
  // A missing file returns 1, apart from the 2 of a damaged one; thread 4 also reports the two
  // with different reasons.
  EXPECT_EQ(read_sdr14_file(r), 1);
}

// ---------------------------------------------------------------- against the simulated SDR-IQ
class SimulatedSdr : public test::input_fixture {
 protected:
  using reset_fn = void (*)(const char *);
  using event_fn = int (*)(int, uint8_t *, int, long *);
  // Entry points of the simulator's library, looked up by name in SetUp. The tests use them to see
  // what the receiver was sent and to pull its plug.
  reset_fn sim_reset = nullptr;
  event_fn sim_event = nullptr;
  int (*sim_event_count)() = nullptr;
  long (*sim_blocks_sent)() = nullptr;
  void (*sim_unplug)() = nullptr;
  uint32_t (*sim_register)(int) = nullptr;
  test::usb_ring ring;

  void SetUp() override {
    input_fixture::SetUp();
    setenv("OMBRIX_FTDI_LIBRARY", OMBRIX_SIM_SDRIQ, 1);
    sim_reset = test::sim_function<reset_fn>(OMBRIX_SIM_SDRIQ, "sim_sdr_reset");
    sim_event = test::sim_function<event_fn>(OMBRIX_SIM_SDRIQ, "sim_sdr_event");
    sim_event_count = test::sim_function<int (*)()>(OMBRIX_SIM_SDRIQ, "sim_sdr_event_count");
    sim_blocks_sent = test::sim_function<long (*)()>(OMBRIX_SIM_SDRIQ, "sim_sdr_blocks_sent");
    sim_unplug = test::sim_function<void (*)()>(OMBRIX_SIM_SDRIQ, "sim_sdr_unplug");
    sim_register = test::sim_function<uint32_t (*)(int)>(OMBRIX_SIM_SDRIQ, "sim_sdr_register");
    // Must come before the first call through these pointers. A failure here also keeps the test's
    // body from running.
    ASSERT_TRUE(sim_reset && sim_event && sim_event_count && sim_blocks_sent && sim_unplug && sim_register);
    sim_reset("SDR-IQ");
    // -1 means that no receiver is open; an open one, running or idle, shows 1.
    usb_device_state = -1;
    usb_input_failed = 0;
    usb_failure_text[0] = 0;
    ui = test::default_ui();
    test::begin_input_thread_run();
  }
  void TearDown() override {
    // The thread has to be gone before the handle it reads from is closed. A normal stop leaves
    // the receiver open for the next run, so closing it is left to the line below.
    stop_thread(THREAD_SDR14_INPUT);
    if (usb_device_state != -1) close_sdr14();
    test::end_input_thread_run();
    unsetenv("OMBRIX_FTDI_LIBRARY");
    input_fixture::TearDown();
  }
  // A run of the SDR-IQ at 133333 Hz (decimations 10, 10, 5) on 14.074 MHz.
  void configure(const sdr14_record &p = {10, 10, 5, 0, 0, 20, SDR14_CHECK}) {
    ASSERT_TRUE(write_sdr14_file(p));
    ui.rx_ad_device_no = SDRIQ_DEVICE;
    ui.rx_input_mode = 36;
    ui.rx_ad_channels = 2;
    ui.rx_ad_speed = 133333;
    fg.freq = 14.074;
    fg.gain = -10;
    ring.make(256, 8192, 4, 133333);
    ad_read_bytes = 8192;
    ad_block_frames = 2048;
  }
  // Everything the simulator has received so far, oldest first, each message with the number of
  // data blocks sent before it. The list is read anew on each call, so a later call may return
  // more.
  std::vector<std::pair<bytes, long>> events() {
    std::vector<std::pair<bytes, long>> e;
    for (int i = 0; i < sim_event_count(); i++) {
      uint8_t b[64];
      long before = 0;
      const int n = sim_event(i, b, sizeof b, &before);
      // The returned length may exceed the buffer, so the copy is held to its 64 bytes.
      e.push_back({bytes(b, b + (n < 64 ? n : 64)), before});
    }
    return e;
  }
  // Expected bytes made with the driver's own builders; the message table above holds those
  // builders to fixed bytes.
  static bytes msg(int (*f)(uint8_t *, int, int), int a, int b) {
    uint8_t m[16];
    return bytes(m, m + f(m, a, b));
  }
};

// The tone of the simulator (1000 Hz, peak 3000) at frame n of the rate.
int16_t tone(long n, bool q, double rate) {
  const double ph = 2.0 * M_PI * 1000.0 * static_cast<double>(n) / rate;
  return static_cast<int16_t>(std::lrint(3000.0 * (q ? std::sin(ph) : std::cos(ph))));
}

TEST_F(SimulatedSdr, ThreadFourProgramsTheReceiverAndItsBlocksArriveInOrder) {
  configure();
  start_thread(THREAD_SDR14_INPUT);
  ASSERT_TRUE(test::wait_until([&] { return sim_blocks_sent() >= 12; }));
  // A block counted as sent need not have reached timf1 yet, so the writing position is awaited as
  // well.
  ASSERT_TRUE(test::wait_until([&] { return timf1_write_pos >= 12 * 8192; }));
  EXPECT_EQ(usb_input_failed.load(), 0) << usb_failure_text;
  EXPECT_EQ(usb_device_state.load(), 1);

  // The programming, in order: name, idle, gain, frequency, the registers,
  // the start.
  const auto e = events();
  // Four opening messages, two registers, 256 coefficients, nine registers, then the release of
  // register 0x300 and the start: 273 in all. The start is thus at index 272, last + 1.
  ASSERT_GE(e.size(), 4u + 2 + 256 + 9 + 2);
  EXPECT_EQ(e[0].first, (bytes{0x04, 0x20, 0x01, 0x00}));
  EXPECT_EQ(e[1].first, msg(sdr14_msg_state, 0, 0));
  EXPECT_EQ(e[2].first, (bytes{0x06, 0x00, 0x38, 0x00, 0x01, 0x28}));
  EXPECT_EQ(e[3].first, (bytes{0x0A, 0x00, 0x20, 0x00, 0x00, 0x90, 0xC0, 0xD6, 0x00, 0x01}));
  EXPECT_EQ(e[4].first, (bytes{0x09, 0xA0, 0x00, 0x03, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(e[5].first, (bytes{0x09, 0xA0, 0x0D, 0x03, 0, 0, 0, 0, 0}));
  const size_t last = 4 + 2 + 256 + 9;
  EXPECT_EQ(e[last].first, (bytes{0x09, 0xA0, 0x00, 0x03, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(e[last + 1].first, msg(sdr14_msg_state, 1, 0));
  struct reg {
    int number;
    uint32_t value;
  };
  // The values follow from decimations 10, 10, 5: 249 is one less than the 250 taps, 9 and 4 are
  // one less than the decimations, and 5 and 12 are the two CIC scales. 0x080 is coefficient 128,
  // the filter's peak.
  for (const reg r : {reg{0x30C, 249}, reg{0x30B, 3}, reg{0x301, 0}, reg{0x305, 5}, reg{0x306, 9},
                      reg{0x307, 12}, reg{0x308, 9}, reg{0x30A, 4}, reg{0x309, 0}, reg{0x080, 524287}})
    EXPECT_EQ(sim_register(r.number), r.value) << std::hex << r.number;
  // Data blocks are acknowledged now and then (after 2.5 s of blocks).
  ASSERT_TRUE(test::wait_until([&] {
    // A block lasts 2048 / 133333 s, about 15 ms, so 2.5 s are some 163 blocks. The
    // acknowledgement therefore comes before the ring's 256 blocks are used up, which the
    // comparison of the samples further down depends on.
    for (const auto &x : events())
      if (x.first == bytes{0x03, 0x60, 0x00}) return true;
    return false;
  }));
  stop_thread(THREAD_SDR14_INPUT);
  // Left open and idle for the next run.
  EXPECT_EQ(usb_device_state.load(), 1);
  EXPECT_EQ(events().back().first, msg(sdr14_msg_state, 0, 0));

  // The blocks, as the receiver sent them: 16-bit I/Q pairs of the tone
  // (the ring has not come round yet).
  ASSERT_LT(sim_blocks_sent(), 256);
  // The exact rate, not the rounded 133333 of the set-up: over the 24576 frames compared, that
  // small difference would shift the tone by up to about 9 counts.
  const double rate = 66666666.6 / 500.0;
  const int16_t *s = reinterpret_cast<const int16_t *>(ring.bytes.data());
  // Every sample must match exactly, so a lost, repeated or swapped block would show at its first
  // frame.
  for (long n = 0; n < 12 * 2048; n++) {
    ASSERT_EQ(s[2 * n], tone(n, false, rate)) << "frame " << n;
    ASSERT_EQ(s[2 * n + 1], tone(n, true, rate)) << "frame " << n;
  }
  // The hand-off passed them on to the wideband chain.
  EXPECT_GT(semaphores[SEM_INPUT].load()->count(), 0);
  EXPECT_GT(timf1_release_pos, 0);
}

TEST_F(SimulatedSdr, AFrequencyOrGainChangeSendsOneMessageBeforeTheNextBlock) {
  configure();
  start_thread(THREAD_SDR14_INPUT);
  ASSERT_TRUE(test::wait_until([&] { return sim_blocks_sent() >= 4; }));
  struct change {
    const char *name;
    void (*apply)();
    bytes expected;
  };
  // Each change sets the value first and then moves its counter, so that a thread acting on the
  // counter finds the new value. 7.040 MHz is 7040000 Hz, 0x6B6C00, again low byte first.
  const change changes[] = {
      {"frequency 7.040 MHz", [] { fg.freq = 7.040; ++rx_freq_count; },
       {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x6C, 0x6B, 0x00, 0x01}},
      {"gain -30 dB", [] { fg.gain = -30; ++rx_gain_count; }, {0x06, 0x00, 0x38, 0x00, 0x01, 0x8D}},
  };
  for (const change &c : changes) {
    SCOPED_TRACE(c.name);
    // Taken before the change, so that the messages of the programming at the start are not
    // counted.
    const size_t before = events().size();
    const long blocks = sim_blocks_sent();
    c.apply();
    // Four more blocks give a second, unwanted copy of the message time to appear.
    ASSERT_TRUE(test::wait_until([&] { return sim_blocks_sent() >= blocks + 4; }));
    const auto e = events();
    int sent = 0;
    for (size_t i = before; i < e.size(); i++) {
      // Length and third byte pick out the kind of message, 0x20 for a frequency and 0x38 for a
      // gain, whatever its value. An acknowledgement in between has another length and is passed
      // over.
      if (e[i].first.size() == c.expected.size() && e[i].first[2] == c.expected[2]) {
        ++sent;
        EXPECT_EQ(e[i].first, c.expected);
        // At most the block being read when the change came went first.
        EXPECT_LE(e[i].second, blocks + 1);
      }
    }
    EXPECT_EQ(sent, 1);
  }
}

TEST_F(SimulatedSdr, AnUnplugEndsThreadFourWithItsReasonWithinASecond) {
  configure();
  start_thread(THREAD_SDR14_INPUT);
  ASSERT_TRUE(test::wait_until([&] { return sim_blocks_sent() >= 4; }));
  // Read before the plug is pulled, so the second includes all the time the thread needs to
  // notice.
  const double t = now_seconds();
  sim_unplug();
  ASSERT_TRUE(test::wait_until([] { return usb_input_failed != 0; }, 1.0));
  EXPECT_LT(now_seconds() - t, 1.0);
  EXPECT_STREQ(usb_failure_text, "SDR-IQ stopped answering on the USB port: the run ends.");
  EXPECT_EQ(usb_device_state.load(), -1);  // the handle is gone
  // The failure is reported before the thread has quite ended, hence a wait of its own.
  EXPECT_TRUE(test::wait_until([] { return thread_reply[THREAD_SDR14_INPUT] == THRR_FINISHED; }, 1.0));
  stop_thread(THREAD_SDR14_INPUT);
}

TEST_F(SimulatedSdr, AStopThatTakesTooLongLetsThreadFourCloseTheReceiverItself) {
  configure();
  start_thread(THREAD_SDR14_INPUT);
  ASSERT_TRUE(test::wait_until([&] { return sim_blocks_sent() >= 4; }));
  // The driver's stall routine touches no USB handle: thread 4 leaves at its
  // next read, stops the receiver and closes it, in its own thread.
  sdr14_stalled_stop();
  // No stop_thread before this: the thread has to get to its end by itself, having closed the
  // receiver on the way.
  ASSERT_TRUE(test::wait_until([] { return thread_reply[THREAD_SDR14_INPUT] == THRR_FINISHED; }, 2.0));
  EXPECT_EQ(usb_device_state.load(), -1);
  EXPECT_EQ(events().back().first, msg(sdr14_msg_state, 0, 0));
  // Leaving on request is not a failure, so no reason may be reported.
  EXPECT_EQ(usb_input_failed.load(), 0);
  stop_thread(THREAD_SDR14_INPUT);
}

TEST_F(SimulatedSdr, AStartThatCannotGoOnSaysWhyAndStopsTheReceiver) {
  struct start {
    const char *name, *device_name;
    sdr14_record file;
    bool write, delete_file;
    int32_t speed;
    const char *reason;
  };
  // Each start has one thing wrong. In the last, decimations 10, 10, 4 would give 66666666.6 / 400
  // = 166667 Hz instead of the 133333 chosen.
  const start starts[] = {
      {"the other receiver", "SDR-14", {10, 10, 5, 0, 0, 20, SDR14_CHECK}, true, false, 133333,
       "The USB receiver is \"SDR-14\", the set-up chose SDR-IQ: press U."},
      {"no par_sdr14", "SDR-IQ", {}, false, true, 133333, "\"par_sdr14\" is missing: press U to set up the SDR-IQ."},
      {"a wrong check value", "SDR-IQ", {10, 10, 5, 0, 0, 20, 2150201}, true, false, 133333,
       "\"par_sdr14\" is not valid: press U to set up the SDR-IQ again."},
      {"a rate the decimations do not give", "SDR-IQ", {10, 10, 4, 0, 0, 20, SDR14_CHECK}, true, false,
       133333, "133333 Hz does not match the decimations of \"par_sdr14\": press U."},
  };
  for (const start &s : starts) {
    SCOPED_TRACE(s.name);
    // SetUp runs once for all four starts, so the simulator and the failure state are put back by
    // hand for each.
    sim_reset(s.device_name);
    usb_device_state = -1;
    usb_input_failed = 0;
    // Writes a good par_sdr14 first; the steps below then replace or delete it, so nothing is left
    // over from the start before.
    configure();
    if (s.write) {
      // The file as it is, checked or not.
      sdr14_record f = s.file;
      ASSERT_TRUE(write_sdr14_file(f));
    }
    if (s.delete_file) std::remove("par_sdr14");
    ui.rx_ad_speed = s.speed;
    start_thread(THREAD_SDR14_INPUT);
    ASSERT_TRUE(test::wait_until([] { return usb_input_failed != 0; }));
    EXPECT_STREQ(usb_failure_text, s.reason);
    ASSERT_TRUE(test::wait_until([] { return thread_reply[THREAD_SDR14_INPUT] == THRR_FINISHED; }));
    stop_thread(THREAD_SDR14_INPUT);
    EXPECT_EQ(sim_blocks_sent(), 0);
    // Some of these starts may leave the receiver open; it is closed here so that the next one
    // begins without a handle.
    if (usb_device_state != -1) close_sdr14();
  }
}

TEST_F(SimulatedSdr, TheSetUpScreenIdentifiesTheReceiverRefusesAnImpossibleFilterAndWritesTheFile) {
  test::write_file("card.raw", std::string(65536, '\0'));
  // Y, a key after the versions, decimations 2, 2, 19 (refused: a key),
  // then 10, 10, 5, shift 2 and the attenuator below 20 dB.
  keys("Y 2\n2\n19\n 10\n10\n5\n2\n20\n");
  setup_log_file = std::fopen("soundboard_init.log", "w");
  setup_log_on = 1;
  ui = test::default_ui();
  const int r = sdr14_setup();
  // Closing writes out what is still buffered, so the log can be read below. The pointer and the
  // switch are cleared so that nothing later writes to the closed file.
  std::fclose(setup_log_file);
  setup_log_file = nullptr;
  setup_log_on = 0;
  EXPECT_EQ(r, 5);
  EXPECT_EQ(ui.rx_ad_device_no, SDRIQ_DEVICE);
  EXPECT_EQ(ui.rx_input_mode, 36);
  EXPECT_EQ(ui.rx_ad_channels, 2);
  // 66666666.6 / (10 * 10 * 5) = 133333.3, kept as a whole number.
  EXPECT_EQ(ui.rx_ad_speed, 133333);
  EXPECT_EQ(usb_device_state.load(), -1);  // closed again
  EXPECT_EQ(test::read_file("par_sdr14"),
            "M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [2]\nAtt [0]\nInp.sel [20]\nCheck [2150200]\n" +
                test::PARFILE_TRAILER);
  const std::string log = test::read_file("soundboard_init.log");
  EXPECT_NE(log.find("SDR-IQ open OK\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Target name: SDR-IQ"), std::string::npos) << log;
  EXPECT_TRUE(screen_has("SDR-IQ selected for input"));
}

}  // namespace
}  // namespace ombrix
