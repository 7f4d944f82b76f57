// The Perseus: the preselector bands, the attenuator steps, the tuning word,
// the record conversion with its overload mark, "par_perseus" written and
// read back, and thread 20 against the simulated library (its blocks in
// timf1 as 32-bit words, changes during the run, the stop, an unplug).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/input/usb_testing.h"
#include "tests/support/parfile_texts.h"

namespace ombrix {
namespace {

TEST(PerseusControl, BandsAttenuatorStepsAndTuningWords) {
  struct band {
    double mhz;
    int band;
  };
  for (const band b : {band{0.1, 0}, band{1.7, 0}, band{1.71, 1}, band{2.1, 1}, band{3.5, 3},
                       band{14.074, 7}, band{32.0, 9}, band{33.0, 10}})
    EXPECT_EQ(perseus_band(b.mhz), b.band) << b.mhz;
  // The four steps of the set-up: the step numbers.
  struct step {
    int gain_db;
    uint8_t byte;
  };
  for (const step s : {step{0, 0}, step{-10, 1}, step{-20, 2}, step{-30, 3}})
    EXPECT_EQ(perseus_attenuator_byte(s.gain_db), s.byte) << s.gain_db;
  uint8_t block[5];
  perseus_sio_block(5, 14.074 * 1000000.0 + 0.5, block);
  EXPECT_EQ(perseus_tuning_word(14074000.5), 755592148u);
  const uint8_t expected[5] = {5, 0xD4, 0x6B, 0x09, 0x2D};  // 755592148 = 0x2D096BD4
  EXPECT_EQ(std::vector<uint8_t>(block, block + 5), std::vector<uint8_t>(expected, expected + 5));
  EXPECT_EQ(perseus_rate_divisor(0), 640);
  EXPECT_EQ(perseus_rate_divisor(3), 80);
  EXPECT_EQ(perseus_rate_divisor(4), 0);
}

TEST(PerseusControl, RecordsBecomeWordsOfSampleTimes256AndOverloadIsMarked) {
  struct records {
    const char *name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    bool overload;
  };
  const records table[] = {
      {"no overload: bit 0 of the first byte set", {0x01, 0x00, 0x80, 0x00, 0x00, 0x00},
       {0, 0x01, 0x00, 0x80, 0, 0x00, 0x00, 0x00}, false},
      {"overload", {0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, {0, 0x00, 0x00, 0x80, 0, 0x00, 0x00, 0x00}, true},
      {"two records", {0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00},
       {0, 0x56, 0x34, 0x12, 0, 0xFE, 0xFF, 0xFF, 0, 0x02, 0, 0, 0, 0x03, 0, 0}, false},
  };
  for (const records &r : table) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> ring(r.out.size() + 8, 0xEE);
    int index = 0;
    EXPECT_EQ(perseus_convert(r.in.data(), static_cast<int>(r.in.size()), ring.data(),
                              static_cast<int>(ring.size()), &index),
              r.overload);
    EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + r.out.size()), r.out);
    EXPECT_EQ(index, static_cast<int>(r.out.size()));
  }
  // The write position goes round the ring.
  std::vector<uint8_t> ring(16, 0);
  int index = 8;
  const uint8_t two[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  perseus_convert(two, 12, ring.data(), 16, &index);
  EXPECT_EQ(index, 8);
  EXPECT_EQ(ring[1], 7);   // the second record at the start
  EXPECT_EQ(ring[9], 1);   // the first at 8
}

class PerseusFile : public test::input_fixture {};

TEST_F(PerseusFile, WrittenAndReadBackByteForByteAndADamagedFileIsRefused) {
  const perseus_record p{2, 1, 0, 1, PERSEUS_CHECK};
  ASSERT_TRUE(write_perseus_file(p));
  const std::string text =
      "Rate no [2]\nPreselector [1]\nPreamp [0]\nDither [1]\nCheck [245]\n" + test::PARFILE_TRAILER;
  EXPECT_EQ(test::read_file("par_perseus"), text);
  perseus_record r{};
  ASSERT_EQ(read_perseus_file(r), 0);
  EXPECT_EQ(std::tie(r.rate_no, r.preselector, r.preamp, r.dither, r.check),
            std::tie(p.rate_no, p.preselector, p.preamp, p.dither, p.check));
  struct damage {
    const char *name, *from, *to;
  };
  for (const damage d : {damage{"check value", "[245]", "[246]"}, damage{"rate number", "[2]", "[4]"},
                         damage{"key misspelled", "Preamp", "Pre_amp"},
                         damage{"a key left out", "Dither [1]\n", ""}}) {
    SCOPED_TRACE(d.name);
    std::string t = text;
    t.replace(t.find(d.from), std::strlen(d.from), d.to);
    test::write_file("par_perseus", t);
    perseus_record q{};
    EXPECT_EQ(read_perseus_file(q), 2);
  }
  std::remove("par_perseus");
  EXPECT_EQ(read_perseus_file(r), 1);
}

class SimulatedPerseus : public test::input_fixture {
 protected:
  void (*sim_reset)(const char *) = nullptr;
  int (*sim_event_count)() = nullptr;
  int (*sim_event)(int, char *, int) = nullptr;
  long (*sim_buffers)() = nullptr;
  int (*sim_feeding)() = nullptr;
  void (*sim_unplug)() = nullptr;
  test::usb_ring ring;

  void SetUp() override {
    input_fixture::SetUp();
    setenv("OMBRIX_PERSEUS_LIBRARY", OMBRIX_SIM_PERSEUS, 1);
    sim_reset = test::sim_function<void (*)(const char *)>(OMBRIX_SIM_PERSEUS, "sim_perseus_reset");
    sim_event_count = test::sim_function<int (*)()>(OMBRIX_SIM_PERSEUS, "sim_perseus_event_count");
    sim_event = test::sim_function<int (*)(int, char *, int)>(OMBRIX_SIM_PERSEUS, "sim_perseus_event");
    sim_buffers = test::sim_function<long (*)()>(OMBRIX_SIM_PERSEUS, "sim_perseus_buffers");
    sim_feeding = test::sim_function<int (*)()>(OMBRIX_SIM_PERSEUS, "sim_perseus_feeding");
    sim_unplug = test::sim_function<void (*)()>(OMBRIX_SIM_PERSEUS, "sim_perseus_unplug");
    ASSERT_TRUE(sim_reset && sim_event_count && sim_event && sim_buffers && sim_feeding && sim_unplug);
    usb_input_failed = 0;
    usb_failure_text[0] = 0;
    sim_reset(PERSEUS_NAME);
    usb_device_state = -1;
    ui = test::default_ui();
    test::begin_input_thread_run();
    mkdir("perseus", 0755);
    test::write_file("perseus/perseus125k24v11", "image");
  }
  void TearDown() override {
    stop_thread(THREAD_PERSEUS_INPUT);
    test::end_input_thread_run();
    unsetenv("OMBRIX_PERSEUS_LIBRARY");
    input_fixture::TearDown();
  }
  // A run of thread 20 at 125 kHz from "par_perseus" with the preselector
  // and preamplifier as given, at 14.074 MHz and the gain in dB, in blocks
  // of 8192 bytes.
  void configure(int preselector, int preamp, int gain_db) {
    ASSERT_TRUE(write_perseus_file({0, preselector, preamp, 0, PERSEUS_CHECK}));
    ui.rx_ad_device_no = PERSEUS_DEVICE;
    ui.rx_input_mode = 37;
    ui.rx_ad_channels = 2;
    ui.rx_ad_speed = 125000;
    fg.freq = 14.074;
    fg.gain = gain_db;
    ring.make(512, 8192, 8, 125000);
  }
  std::vector<std::string> events() {
    std::vector<std::string> e;
    char text[120];
    for (int i = 0; i < sim_event_count(); i++)
      if (sim_event(i, text, sizeof text)) e.push_back(text);
    return e;
  }
};

TEST_F(SimulatedPerseus, ThreadTwentyConfiguresTheReceiverAndItsRecordsArriveAsWordsInOrder) {
  // Blocks of 8192 bytes: library buffers of 8160 bytes (1360 records,
  // 10880 bytes of timf1).
  ASSERT_NO_FATAL_FAILURE(configure(1, 1, -20));
  start_thread(THREAD_PERSEUS_INPUT);
  ASSERT_TRUE(test::wait_until([&] { return timf1_write_pos >= 10 * 8192; }));
  EXPECT_EQ(perseus_cb_bytes, 8160);
  EXPECT_GT(semaphores[SEM_INPUT].load()->count(), 0);  // handed on to the wideband chain

  // The configuration: preselector band 7 for 14.074 MHz, the serial
  // control with the preamplifier, the FPGA image of 125 kHz, the
  // attenuator's step 2 for -20 dB, and the data bit at the start.
  const std::vector<std::string> e = events();
  ASSERT_GE(e.size(), 7u);
  EXPECT_EQ(e[0], "presel 7");
  EXPECT_EQ(e[1], "sio 4 755592148 after 0");
  EXPECT_EQ(e[2], "fpga perseus/perseus125k24v11");
  EXPECT_EQ(e[3], "att 2");
  EXPECT_EQ(e[4], "presel 7");
  EXPECT_EQ(e[5], "sio 4 755592148 after 0");
  // The data bit goes after the start (the library may have called back
  // once by then).
  EXPECT_EQ(e[6].substr(0, 22), "sio 5 755592148 after ");

  // A frequency change during the run: the band and the word go before
  // the next block.
  const long buffers = sim_buffers();
  const size_t before = events().size();
  fg.freq = 7.0;
  ++perseus_freq_count;
  ASSERT_TRUE(test::wait_until([&] { return sim_buffers() >= buffers + 4; }));
  const std::vector<std::string> after = events();
  ASSERT_GE(after.size(), before + 2);
  EXPECT_EQ(after[before], "presel 5");
  long at = -1;
  char word[20] = "";
  ASSERT_EQ(std::sscanf(after[before + 1].c_str(), "sio 5 %19s after %ld", word, &at), 2);
  EXPECT_STREQ(word, "375809665");  // trunc(7000000.5 x 53.6870912)
  EXPECT_LE(at, buffers + 2);

  // The stop ends the stream and clears the data bit.
  const double t = now_seconds();
  stop_thread(THREAD_PERSEUS_INPUT);
  EXPECT_LT(now_seconds() - t, 1.0);
  EXPECT_EQ(sim_feeding(), 0);
  const std::string last = events().back();
  EXPECT_EQ(last.substr(0, 16), "sio 4 375809665 ");

  // The ring has not come round yet: the first blocks are still there.
  ASSERT_LT(sim_buffers() * 1360 * 8, 512 * 8192);
  // Record n holds I = n and Q = -n: words of n x 256 and -n x 256.
  const int32_t *w = reinterpret_cast<const int32_t *>(ring.bytes.data());
  for (int n = 0; n < 10 * 1024; n++) {
    ASSERT_EQ(w[2 * n], n * 256) << "frame " << n;
    ASSERT_EQ(w[2 * n + 1], -n * 256) << "frame " << n;
  }
}

TEST_F(SimulatedPerseus, BuffersThatWouldOverwriteUnreadInputAreDropped) {
  ASSERT_NO_FATAL_FAILURE(configure(0, 0, 0));
  // A ring of eight blocks whose reader stays at its start: the library
  // goes on calling back, but only the buffers that leave two blocks before
  // the unread input are written.
  ring.make(8, 8192, 8, 125000);
  start_thread(THREAD_PERSEUS_INPUT);
  ASSERT_TRUE(test::wait_until([&] { return sim_buffers() >= 20; }));
  // Four buffers (43520 bytes) fit below 6 x 8192; so thread 20 handed on
  // five blocks and waits.
  EXPECT_EQ(perseus_cb_index.load(), 4 * 10880);
  EXPECT_EQ(timf1_write_pos.load(), 5 * 8192);
  EXPECT_EQ(thread_reply[THREAD_PERSEUS_INPUT], THRR_RUNNING);
  EXPECT_EQ(usb_input_failed.load(), 0);  // called back all the while: not unplugged
  const int32_t *w = reinterpret_cast<const int32_t *>(ring.bytes.data());
  for (int n = 0; n < 4 * 1360; n++) {
    ASSERT_EQ(w[2 * n], n * 256) << "frame " << n;
    ASSERT_EQ(w[2 * n + 1], -n * 256) << "frame " << n;
  }
  // The reader takes the blocks: the next buffers go in again, after the
  // dropped ones.
  timf1_read_pos = 5 * 8192;
  ASSERT_TRUE(test::wait_until([&] { return perseus_cb_index.load() > 4 * 10880; }));
  stop_thread(THREAD_PERSEUS_INPUT);
  EXPECT_GT(w[2 * 4 * 1360], 4 * 1360 * 256);
}

TEST_F(SimulatedPerseus, AnUnplugEndsThreadTwentyWithItsReasonWithinASecond) {
  ASSERT_NO_FATAL_FAILURE(configure(0, 0, 0));
  start_thread(THREAD_PERSEUS_INPUT);
  ASSERT_TRUE(test::wait_until([&] { return timf1_write_pos >= 4 * 8192; }));
  const double t = now_seconds();
  sim_unplug();
  ASSERT_TRUE(test::wait_until([] { return usb_input_failed != 0; }, 1.0));
  EXPECT_LT(now_seconds() - t, 1.0);
  EXPECT_STREQ(usb_failure_text, "The Perseus stopped delivering samples on the USB port: the run ends.");
  EXPECT_TRUE(test::wait_until([] { return thread_reply[THREAD_PERSEUS_INPUT] == THRR_FINISHED; }, 1.0));
  EXPECT_LT(now_seconds() - t, 1.0);
  // The stream is stopped, and the receiver is taken as closed: the next
  // run looks for it again (and, unplugged, does not find it).
  EXPECT_EQ(sim_feeding(), 0);
  EXPECT_EQ(usb_device_state.load(), -1);
  open_perseus();
  EXPECT_EQ(usb_device_state.load(), -1);
  stop_thread(THREAD_PERSEUS_INPUT);
}

TEST_F(SimulatedPerseus, TheSetUpScreenShowsTheEepromAndWritesTheFile) {
  keys("Y 1\n1\n0\n1\n");
  ui = test::default_ui();
  setup_log_file = std::fopen("soundboard_init.log", "w");
  setup_log_on = 1;
  const int row = perseus_setup();
  std::fclose(setup_log_file);
  setup_log_file = nullptr;
  setup_log_on = 0;
  // The EEPROM record: serial 1234, product 0x8014, revision 2, version 1,
  // bytes 6 to 11 0xA0 to 0xA5.
  const std::string log = test::read_file("soundboard_init.log");
  for (const char *line : {"USB Friendly device Name is: Perseus HF Receiver - Microtelecom s.r.l.",
                           "Microtelecom product code: 0x8014", "Serial Number: 01234-A5A4-A3A2-A1A0",
                           "Hardware version/revision: 1.2"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(row, 11);
  EXPECT_EQ(ui.rx_ad_device_no, PERSEUS_DEVICE);
  EXPECT_EQ(ui.rx_input_mode, 37);
  EXPECT_EQ(ui.rx_ad_speed, 250000);
  EXPECT_EQ(test::read_file("par_perseus"),
            "Rate no [1]\nPreselector [1]\nPreamp [0]\nDither [1]\nCheck [245]\n" + test::PARFILE_TRAILER);
  EXPECT_TRUE(screen_has("Perseus selected for input"));
}

}  // namespace
}  // namespace ombrix
