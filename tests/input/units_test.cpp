// The converter units on the simulated parallel port: the band and gain
// words the receive and transmit units latch, the echo check of a missing
// unit, the send queue under tuning threads, the hand key and the TX
// control line through the input hand-off, the read-pin set-up, and the
// hardware interface test's screen.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

// The simulated port at 888, its unit table fresh and CONTROL idle, on a
// station with no USB receiver and no recording.
void simulated_port(int present, int pin) {
  ui.rx_ad_device_no = 0;
  file_state = 0;
  test::simulated_port(present, pin);
  init_unit_table();
  parport_control_value = 1;
}

// Runs the transfer to its end, as the input thread would (without the
// 5 ms between the steps).
void send_all() {
  for (int i = 0; i < 100000 && unit_send_state != 0; i++) unit_send_step();
  ASSERT_EQ(unit_send_state.load(), 0);
}

// What the wide graph was asked to show.
std::vector<std::string> wg_messages;
void catch_wg_message(const char *text, int rows) {
  wg_messages.push_back(std::string(text) + " @" + std::to_string(rows));
}

class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    internal_error_code = 0;
    wg_messages.clear();
    wg_message_routine = catch_wg_message;
    fg = fg_record{};
    tg = tg_record{};
  }
  void TearDown() override {
    wg_message_routine = nullptr;
    test::close_simulated_port();
  }
  // Every unit's latched word by address (the unit's bit n is address 1 << n),
  // -1 for the units that never latched.
  static std::map<int, int> latched() {
    std::map<int, int> m;
    for (int n = 0; n < 8; n++) {
      const plat_sim_unit u = plat_sim_unit_at(n);
      if (u.latched >= 0) m[1 << n] = u.latched;
    }
    return m;
  }
};

// Addresses: gain 1, RXK4 2, TXK1 4, RXK3 8, RXK1 16, RXK2 32, TXK2 64,
// TXK3/TXK4 128.
TEST_F(Units, ReceiveUnitsLatchTheBandAndGainWordsOfTheFrequency) {
  struct rx_case {
    double freq;
    int gain;
    double freq_after;  // the frequency made legal
    int direction;
    int gain_after;
    std::map<int, int> words;
  };
  const rx_case cases[] = {
      // Row 4 (chain 7), channel 3: RXK4 4, RXK2 16 >> 0, RXK1 8 >> 3.
      {7.05, 12, 7.05, -1, 10, {{1, 13}, {2, 4}, {32, 16}, {16, 1}}},
      // Row 9 (chain 4), channel 13: RXK3 8, rest 13: RXK2 16 >> 3, rest 1: RXK1 4.
      {144.3, 0, 144.3, -1, 0, {{8, 8}, {32, 2}, {16, 4}}},
      // Row 2 found, below the middle 2.325: row 1 (chain 5), pulled down to 2.15.
      {2.3, -7, 2.15, -1, -5, {{1, 3}, {2, 16}, {32, 1}, {16, 1}}},
      // Row 9 found, below the middle 107.2125: row 8 (chain 3), down to 70.45.
      {100.0, 0, 70.45, -1, 0, {{32, 1}, {16, 1}}},
      // Row 6 (chain 2), channel 1: RXK1 alone.
      {10.7, 0, 10.7, -1, 0, {{16, 4}}},
      // Row 7 (chain 9), channel 9.
      {14.2, -20, 14.2, -1, -15, {{1, 6}, {2, 1}, {32, 4}, {16, 4}}},
      // Row 3 (chain 6), channel 5.
      {3.6, 0, 3.6, -1, 0, {{1, 11}, {2, 8}, {32, 8}, {16, 4}}},
      // Row 5 (chain 8), channel 9.
      {10.2, 7, 10.2, -1, 5, {{1, 5}, {2, 2}, {32, 4}, {16, 4}}},
      // Row 2 (chain 1): no unit.
      {2.5, 0, 2.5, 1, 0, {}},
  };
  for (const rx_case &c : cases) {
    SCOPED_TRACE(c.freq);
    simulated_port(0xff, 10);
    fg.freq = c.freq;
    fg.gain = c.gain;
    set_rx_unit_band();
    EXPECT_NEAR(fg.freq, c.freq_after, 1e-9);
    EXPECT_EQ(fg.direction, c.direction);
    EXPECT_EQ(rx_direction, c.direction);
    send_all();
    EXPECT_EQ(latched(), c.words);
    if (c.words.count(1) != 0) {
      EXPECT_EQ(fg.gain, c.gain_after);
      EXPECT_EQ(fg.gain_inc, 5);
    }
    EXPECT_TRUE(wg_messages.empty());
    // The same frequency again queues nothing.
    set_rx_unit_band();
    EXPECT_EQ(unit_send_state.load(), 0);
    EXPECT_EQ(units_queued(), 0);
  }
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(Units, TransmitUnitsLatchTheBandWordsAndTheOffsetStaysInItsRange) {
  struct tx_case {
    double freq;
    double band_fq, offset;
    int tk34_bits;  // the TXK3 or TXK4 fitted: 4 or 5 bits
    std::map<int, int> words;
  };
  const tx_case cases[] = {
      // Row 4 (chain 7), channel 2 from 7.0375: band 7.025, TXK3/4 band word 4.
      {7.05, 7.025, 0.025, 5, {{128, 4}, {64, 16}, {4, 2}}},
      // Row 9 (chain 4), channel 12: TXK3/4 4-bit 8, rest 12: TXK2 2, rest 0: TXK1 8.
      {144.3, 144.275, 0.025, 4, {{128, 8}, {64, 2}, {4, 8}}},
      // Row 6 (chain 2), channel 0.
      {10.7, 10.675, 0.025, 4, {{4, 8}}},
      // Row 8 (chain 3), channel 8.
      {70.2, 70.175, 0.025, 4, {{64, 4}, {4, 8}}},
      // Row 8 found for 14.453, below the middle: row 7 (chain 9), channel 18.
      {14.44, 14.425, 0.015, 5, {{128, 1}, {64, 1}, {4, 2}}},
      // Row 1 (chain 5), channel 8.
      {1.9, 1.875, 0.025, 5, {{128, 16}, {64, 4}, {4, 8}}},
  };
  for (const tx_case &c : cases) {
    SCOPED_TRACE(c.freq);
    simulated_port(0xff, 10);
    plat_sim_set_bits(7, c.tk34_bits);
    tg.freq = c.freq;
    set_tx_unit_band();
    EXPECT_NEAR(tg.band_fq, c.band_fq, 1e-9);
    EXPECT_NEAR(tx_band_offset, c.offset, 1e-9);
    EXPECT_NEAR(tg.freq, c.band_fq + c.offset, 1e-9);
    EXPECT_EQ(tg.direction, -1);
    EXPECT_EQ(tg.fq_inc, 0.025);
    send_all();
    EXPECT_EQ(latched(), c.words);
    EXPECT_TRUE(wg_messages.empty());
  }
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(Units, AMissingUnitIsReportedByNameAndTheOthersAreNot) {
  struct echo_case {
    int pin;
    int missing;  // address left out of the chain, 0 none
    const char *message;
  };
  const echo_case cases[] = {
      {10, 0, nullptr},         {11, 0, nullptr},         {13, 0, nullptr},
      {15, 0, nullptr},         {10, 32, "ERROR: RXK2 @5"}, {11, 2, "ERROR: RXK4 @5"},
      {15, 16, "ERROR: RXK1 @5"}, {10, 1, "ERROR: Gain(RXK4) @5"},
  };
  for (const echo_case &c : cases) {
    SCOPED_TRACE("pin " + std::to_string(c.pin) + " missing " + std::to_string(c.missing));
    wg_messages.clear();
    simulated_port(0xff & ~c.missing, c.pin);
    fg.freq = 7.05;  // gain, RXK4, RXK2 and RXK1
    fg.gain = 0;
    set_rx_unit_band();
    send_all();
    std::vector<std::string> want;
    if (c.message != nullptr) want.push_back(c.message);
    EXPECT_EQ(wg_messages, want);
    std::map<int, int> words = {{1, 11}, {2, 4}, {32, 16}, {16, 1}};
    words.erase(c.missing);
    EXPECT_EQ(latched(), words);
  }
}

// Two threads tune, one the receiver through a list of bands and gains, the
// other the transmitter, while a third sends the queue as the input thread
// does: no word is lost (every unit latches the word last queued for it)
// and the program never stops.
TEST_F(Units, TuningThreadsAndTheSendingThreadLoseNoWord) {
  simulated_port(0xff, 10);
  plat_sim_set_bits(7, 5);  // TXK4: the 5-bit band words of the tuned rows
  const double rx_freqs[] = {7.05, 14.2, 144.3, 3.6, 10.2, 2.0, 7.3, 145.1, 14.05, 3.8};
  const double tx_freqs[] = {7.05, 14.44, 1.9, 3.7, 10.3, 7.2, 14.1};
  std::atomic<int> tuners{2};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      if (unit_send_state != 0) {
        unit_send_step();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      } else {
        std::this_thread::yield();
      }
    }
  });
  const auto paced = [] {
    // A user does not tune faster than the units take the words.
    while (units_queued() > 32 && internal_error_code == 0) std::this_thread::yield();
  };
  // The words each tuner queued, by address: every one must arrive whole.
  int queued[256] = {};
  const auto count_changes = [&queued](std::initializer_list<int> addresses, const int32_t *before) {
    for (int a : addresses)
      if (unit_words[a] != before[a]) queued[a]++;
  };
  std::thread rx([&] {
    int32_t before[256];
    for (int round = 0; round < 40; round++)
      for (double f : rx_freqs) {
        for (int a : {1, 2, 8, 16, 32}) before[a] = unit_words[a];
        fg.freq = f;
        fg.gain = (round % 6) * 5 - 15;
        set_rx_unit_band();
        set_rx_rf_gain();
        count_changes({1, 2, 8, 16, 32}, before);
        paced();
      }
    tuners--;
  });
  std::thread tx([&] {
    int32_t before[256];
    for (int round = 0; round < 40; round++)
      for (double f : tx_freqs) {
        for (int a : {4, 64, 128}) before[a] = unit_words[a];
        tg.freq = f;
        set_tx_unit_band();
        count_changes({4, 64, 128}, before);
        paced();
      }
    tuners--;
  });
  rx.join();
  tx.join();
  EXPECT_TRUE(test::wait_until([] { return unit_send_state == 0; }, 60.0));
  stop = true;
  sender.join();
  EXPECT_EQ(internal_error_code.load(), 0);
  EXPECT_EQ(units_queued(), 0);
  for (int n = 0; n < 8; n++) {
    SCOPED_TRACE(unit_names[1 << n]);
    EXPECT_EQ(plat_sim_unit_at(n).latched, unit_words[1 << n]);
    EXPECT_EQ(plat_sim_unit_at(n).words, queued[1 << n]);
    EXPECT_GT(queued[1 << n], 20);
  }
  // The last bands: 3.8 MHz receive (row 3, channel 13), 14.1 MHz transmit
  // (row 7, channel 4 from 14.0875), the gain of round 39 (0 dB).
  EXPECT_EQ(unit_words[2], 8);
  EXPECT_EQ(unit_words[32], 2);
  EXPECT_EQ(unit_words[16], 4);
  EXPECT_EQ(unit_words[1], 11);
  EXPECT_EQ(unit_words[128], 1);
  EXPECT_EQ(unit_words[64], 8);
  EXPECT_EQ(unit_words[4], 8);
  EXPECT_TRUE(wg_messages.empty());
}

// The hand key and the TX control line through the input hand-off that
// every input thread calls per block.
TEST_F(Units, HandKeyAndTxControlLineThroughTheInputHandOff) {
  simulated_port(0xff, 10);
  std::vector<uint8_t> ring(4096, 0);
  test::reset_input_side(4096, 256);
  ui.rx_input_mode = 0;
  ui.rx_ad_channels = 1;
  interrupt_rate = 1e9f;
  timf1_blockbytes = 512;
  timf1_release_margin = 1024;
  std::atomic<bool> stop{false};
  std::thread input([&] {
    while (!stop) {
      const int pos = timf1_write_pos;
      timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
      rx_input_block(ring.data() + pos);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(hand_key.load(), 0);
  plat_sim_hand_key(true);
  EXPECT_TRUE(test::wait_until([] { return hand_key == 1; }));
  plat_sim_hand_key(false);
  EXPECT_TRUE(test::wait_until([] { return hand_key == 0; }));

  // TX on clears CONTROL bit 1 (pin 14), off sets it; a unit transfer in
  // between (the input thread sends it) leaves the line as it was.
  set_tx_control_pin(0);
  EXPECT_EQ(plat_sim_control() & 2, 2);
  fg.freq = 7.05;
  set_rx_unit_band();
  EXPECT_TRUE(test::wait_until([] { return unit_send_state == 0; }));
  EXPECT_EQ(plat_sim_unit_at(4).latched, 1);  // RXK1 got its word
  EXPECT_EQ(plat_sim_control() & 2, 2);
  set_tx_control_pin(1);
  EXPECT_EQ(plat_sim_control() & 2, 0);
  EXPECT_EQ(plat_sim_control() & 1, 1);  // the clock idle
  stop = true;
  input.join();
  sem_close(SEM_INPUT);
}

TEST_F(Units, HandKeyIsNotReadOnTheUnitsReadPin13) {
  simulated_port(0xff, 13);
  plat_sim_hand_key(true);
  read_parport_key();
  EXPECT_EQ(hand_key.load(), 0);
  simulated_port(0xff, 10);
  plat_sim_hand_key(true);
  read_parport_key();
  EXPECT_EQ(hand_key.load(), 1);
  plat_sim_hand_key(false);
  read_parport_key();
  EXPECT_EQ(hand_key.load(), 0);
}

TEST_F(Units, ReadPinSetUpAndRegisterAddresses) {
  struct pin_case {
    int pin, mask, invert;
  };
  const pin_case cases[] = {{10, 0x40, 0}, {11, 0x80, 0x80}, {13, 0x10, 0}, {15, 0x08, 0}};
  for (const pin_case &c : cases) {
    SCOPED_TRACE(c.pin);
    simulated_port(0xff, c.pin);
    EXPECT_EQ(parport_pin_mask, c.mask);
    EXPECT_EQ(parport_pin_invert, c.invert);
    EXPECT_EQ(parport_status_port, 889);
    EXPECT_EQ(parport_control_port, 890);
  }
  // Pin 12 (and 14) choose no STATUS bit: the mask stays as it was.
  parport_pin_mask = 0;
  ui.parport_read_pin = 12;
  EXPECT_EQ(parport_pin_setup(), 1);
  EXPECT_EQ(parport_pin_mask, 0);
  // Without the driver nothing is set up and no port is present.
  port_driver_loaded = 0;
  EXPECT_EQ(parport_pin_setup(), 0);
  EXPECT_EQ(parport_detect(), 0);
  // The registers read as signed bytes: the idle STATUS 0x78 with the key
  // pressed, and DATA 0x80.
  simulated_port(0xff, 10);
  parport_out(0x80, 888);
  EXPECT_EQ(parport_in(888), -128);
  EXPECT_EQ(parport_in(889), 0x78);
}

TEST_F(Units, WithoutAPortNothingIsQueuedAndTheKeyIsNotRead) {
  port_driver_loaded = 0;
  ui.parport = 0;
  parport_detect();
  init_unit_table();
  fg.freq = 7.05;
  set_rx_unit_band();
  tg.freq = 7.05;
  set_tx_unit_band();
  EXPECT_EQ(units_queued(), 0);
  EXPECT_EQ(unit_send_state.load(), 0);
  EXPECT_EQ(fg.freq, 7.05);
  hand_key = 0;
  read_parport_key();
  EXPECT_EQ(hand_key.load(), 0);
}

// Key Z: the test screen drives the port (bits of DATA, data and clock on
// CONTROL) and shows the STATUS pins, the read pin in colour 12.
TEST_F(Units, HardwareInterfaceTestDrivesThePortAndShowsItsPins) {
  simulated_port(0xff, 10);
  if (semaphores[SEM_KEY].load() == nullptr) sem_create(SEM_KEY);
  flush_keys();
  std::thread screen(parport_test);
  EXPECT_TRUE(test::screen_shows(3, 4, "DATA PORT (address, output only)"));
  EXPECT_TRUE(test::screen_shows(3, 22, "CONTROL PORT input pins"));
  // STATUS idle: bits 3 to 6 high, 7 low; pins 15, 13, 12, 10, 11.
  EXPECT_TRUE(test::screen_shows(2, 26, "Status:   1  1  1  1  0"));
  EXPECT_TRUE(test::screen_shows(5, 27, "Pin:  15 13 12 10 11"));
  EXPECT_EQ(test::screen_cell_colour(21, 26), 12);  // bit 6, pin 10: the read pin
  EXPECT_EQ(test::screen_cell_colour(18, 26), 7);
  // Bit 4 of DATA: RXK1 addressed and named.
  push_key('4');
  EXPECT_TRUE(test::screen_shows(40, 9, "RXK1"));
  EXPECT_TRUE(test::wait_until([] { return plat_sim_data() == 16; }));
  EXPECT_TRUE(test::screen_shows(2, 9, "Status:  0  0  0  0  1  0  0  0"));
  // D: the data line low (CONTROL bit 3), C: the clock (bit 0).
  push_key('d');
  EXPECT_TRUE(test::screen_shows(3, 17, "Data=L"));
  EXPECT_TRUE(test::wait_until([] { return plat_sim_control() == 8; }));
  push_key('C');
  EXPECT_TRUE(test::screen_shows(23, 17, "Clock=L"));
  EXPECT_TRUE(test::wait_until([] { return plat_sim_control() == 9; }));
  // The hand key on pin 13 pulls bit 4 low.
  plat_sim_hand_key(true);
  EXPECT_TRUE(test::screen_shows(2, 26, "Status:   1  0  1  1  0"));
  push_key('X');
  screen.join();
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(Units, HardwareInterfaceTestWithoutAPortIsInternalError1064) {
  port_driver_loaded = 0;
  ui.parport = 0;
  parport_detect();
  OMBRIX_EXPECT_INTERNAL_ERROR(parport_test(), 1064);
}

}  // namespace
}  // namespace ombrix
