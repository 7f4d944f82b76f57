// The CW keying generator, block by block on the simulated parallel port:
// a scripted hand key gives the pilot lead and the erfc rise and fall of
// the set rise time, the TX control line before the first keyed block and
// for 16 blocks after the last; tone levels from the microphone key it with
// "Tone key".
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "input/units.h"
#include "platform/port.h"
#include "tests/input/input_testing.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;
constexpr int PILOT_US = 1000, PILOT_DB = 20, RISE_US = 5000;

class CwKeying : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    internal_error_code = 0;
    kill_all_flag = 0;
    ui.rx_ad_device_no = 0;
    file_state = 0;
    test::simulated_port(0xff, 10);
    parport_control_value = 1;
    set_tx_control_pin(0);
    ui.tx_ad_speed = RATE, ui.tx_da_speed = RATE;
    ui.tx_ad_channels = 1, ui.tx_ad_bytes = 2;
    ui.tx_da_channels = 2, ui.tx_da_bytes = 2;
    ui.tx_pilot_microsec = PILOT_US, ui.tx_pilot_tone_db = PILOT_DB;
    txcw.rise_time = RISE_US, txcw.level_db = 0, txcw.hand_key = 1, txcw.tone_key = 0;
    tx_band_offset = 0.0;
    size_tx_input_blocks(8);
    setup_cw_tx();
    ASSERT_EQ(internal_error_code.load(), 0);
    ASSERT_NE(txmem_block, nullptr);
    clear_cw_key_state();
  }
  void TearDown() override {
    txmem_block = free_and_null(txmem_block);
    plat_sim_hand_key(false);
    test::close_simulated_port();
  }
  // One output block: the tone entries that make exactly its points, the
  // hand key read as the receive input reads it; the block's points and
  // whether the TX control line (pin 14, low active) was on after it.
  struct block {
    std::vector<float> i, q;
    bool ptt;
  };
  block next_block(bool key, float tone = 0.0f) {
    plat_sim_hand_key(key);
    read_parport_key();
    const int entries = static_cast<int>(
        std::lround(tx_out_points * 2.0f / (tx_decimation * tx_ratio_target)));
    for (int e = 0; e < entries; e++) {
      cwk.tone_ring[cwk_st.tone_write] = tone;
      cwk_st.tone_write = (cwk_st.tone_write + 1) & (cwk.tone_size - 1);
    }
    const long before = tx_output_blocks;
    cw_keying_block();
    EXPECT_EQ(tx_output_blocks - before, 1);
    block b;
    for (int p = 0; p < tx_out_points; p++) {
      b.i.push_back(tx_out_float[2 * p]);
      b.q.push_back(tx_out_float[2 * p + 1]);
    }
    b.ptt = (plat_sim_control() & 2) == 0;
    return b;
  }
};

TEST_F(CwKeying, SizesAndEnvelopeTable) {
  // 48 kHz: 25200 halved three times to 3150, decimation 8; a 5 ms rise
  // at 48 kHz is 240 samples after 48 of pilot lead.
  EXPECT_EQ(tx_decimation, 8);
  EXPECT_EQ(cwk.pilot_samples, 48);
  EXPECT_EQ(cwk.rise_samples, 240);
  EXPECT_EQ(cwk.key_length, 48 + 240 - 1);
  EXPECT_EQ(cwk.key_table[0], 0.0f);
  for (int i = 1; i <= 48; i++) ASSERT_EQ(cwk.key_table[i], 5e-12f) << i;
  EXPECT_NEAR(cwk.key_table[49], 0.5 * std::erfc(3.3), 1e-7);
  EXPECT_GT(cwk.key_table[cwk.key_length], 0.99999f);
  for (int i = 50; i <= cwk.key_length; i++) ASSERT_GE(cwk.key_table[i], cwk.key_table[i - 1]);
}

TEST_F(CwKeying, HandKeyPilotRiseFallAndControlLine) {
  // Carrier at 0 Hz: I = envelope + pilot, Q = -pilot, so I + Q is the
  // envelope and -Q the pilot.
  std::vector<float> env, pilot;
  std::vector<bool> ptt;
  auto take = [&](const block &b) {
    for (size_t p = 0; p < b.i.size(); p++) {
      env.push_back(b.i[p] + b.q[p]);
      pilot.push_back(-b.q[p]);
    }
    ptt.push_back(b.ptt);
  };
  for (int k = 0; k < 3; k++) take(next_block(false));
  const size_t down_at = env.size();
  const int key_blocks = 20;
  for (int k = 0; k < key_blocks; k++) take(next_block(true));
  const size_t up_at = env.size();
  for (int k = 0; k < 30; k++) take(next_block(false));

  // Silence and the line off before the key.
  for (size_t p = 0; p < down_at; p++) ASSERT_EQ(env[p], 0.0f) << p;
  EXPECT_FALSE(ptt[0] || ptt[1] || ptt[2]);
  // The line on from the first keyed block (before the RF rises: that block
  // carries the pilot lead and the start of the rise).
  EXPECT_TRUE(ptt[3]);
  // The pilot lead: 48 points of pilot alone, alternating, 20 dB down.
  const float amp = std::pow(10.0f, -0.05f * PILOT_DB);
  for (size_t p = down_at + 1; p <= down_at + 48; p++) {
    ASSERT_NEAR(std::fabs(pilot[p]), amp, 1e-6) << p;
    if (p > down_at + 1) ASSERT_LT(pilot[p] * pilot[p - 1], 0.0f) << p;
    ASSERT_LT(std::fabs(env[p]), 1e-6f) << p;
  }
  // The rise: from 10 % to 90 % of the carrier in 0.275 of the 240 points
  // (the erfc from 3.3 to -3.3), centred on the middle of the rise.
  auto crossing = [&](size_t from, float level, bool rising) {
    for (size_t p = from; p < env.size(); p++)
      if (rising ? env[p] >= level : env[p] <= level) return p;
    return env.size();
  };
  const size_t r10 = crossing(down_at, 0.1f, true), r50 = crossing(down_at, 0.5f, true),
               r90 = crossing(down_at, 0.9f, true);
  EXPECT_NEAR(static_cast<double>(r90 - r10), 0.275 * 240, 3.0);
  EXPECT_NEAR(static_cast<double>(r50 - down_at), 48 + 120, 2.0);
  EXPECT_NEAR(env[down_at + 300], 1.0f, 1e-4);
  EXPECT_NEAR(std::fabs(pilot[down_at + 300]), amp, 1e-6);
  // The fall mirrors the rise; the pilot stops as the lead is entered.
  const size_t f90 = crossing(up_at, 0.9f, false), f10 = crossing(up_at, 0.1f, false);
  EXPECT_NEAR(static_cast<double>(f10 - f90), 0.275 * 240, 3.0);
  for (size_t p = up_at + 300; p < env.size(); p++) {
    ASSERT_EQ(env[p], 0.0f) << p;
    ASSERT_EQ(pilot[p], 0.0f) << p;
  }
  // The line stays on for 16 blocks after the last keyed one, then drops.
  const int last_keyed = 3 + key_blocks - 1;
  for (int k = last_keyed; k <= last_keyed + 15; k++) EXPECT_TRUE(ptt[k]) << k;
  for (size_t k = last_keyed + 16; k < ptt.size(); k++) EXPECT_FALSE(ptt[k]) << k;
}

// What keys the carrier: the hand key only with "Hand key", the tone only
// with "Tone key"; the line follows either source regardless of the flags.
TEST_F(CwKeying, KeySourcesAndTheirFlags) {
  struct source_case {
    int hand_flag, tone_flag;
    bool hand;
    float tone;
    bool carrier, line;
  };
  const source_case cases[] = {
      {1, 0, true, 0.0f, true, true},  {0, 0, true, 0.0f, false, true},
      {0, 1, false, 2.0f, true, true}, {1, 0, false, 2.0f, false, true},
      {0, 1, false, 0.5f, false, false},
  };
  for (const source_case &c : cases) {
    SetUp();
    txcw.hand_key = c.hand_flag, txcw.tone_key = c.tone_flag;
    float most = 0.0f;
    bool line = false;
    for (int k = 0; k < 8; k++) {
      const block b = next_block(c.hand, c.tone);
      for (size_t p = 0; p < b.i.size(); p++) most = std::max(most, b.i[p] + b.q[p]);
      line = line || b.ptt;
    }
    EXPECT_EQ(most > 0.99f, c.carrier) << c.hand_flag << c.tone_flag << c.hand << c.tone;
    EXPECT_EQ(line, c.line) << c.hand_flag << c.tone_flag << c.hand << c.tone;
    TearDown();
  }
}

// Tone levels: the mean absolute step between samples over 1000, so a tone
// keys above a mean step of 1000 (16-bit input). A 6 kHz tone at 48 kHz has
// one period per group of 8 samples: steps of 4 A in all.
TEST_F(CwKeying, ToneLevelsFromTheMicrophone) {
  struct level_case {
    double amplitude;
    bool keyed;
  };
  for (const level_case c : {level_case{1600.0, false}, level_case{2400.0, true}}) {
    SetUp();
    for (int w = 0; w < tx_in.block_words; w++)
      tx_in_ring16[w] = static_cast<int16_t>(std::lround(c.amplitude * std::sin(M_PI * (w + 2) / 4)));
    tx_in_write = tx_in.block_words & tx_in.mask;
    cw_tone_levels();
    EXPECT_EQ(tx_in_read.load(), tx_in_write.load());
    const int levels = (cwk_st.tone_write - 0) & (cwk.tone_size - 1);
    EXPECT_EQ(levels, tx_in.block_words / tx_decimation);
    const double expect = 4.0 * c.amplitude / 8000.0;
    for (int e = 1; e < levels; e++) ASSERT_NEAR(cwk.tone_ring[e], expect, 0.01 * expect) << e;
    EXPECT_EQ(cwk.tone_ring[levels / 2] > 1.0f, c.keyed);
    TearDown();
  }
}

}  // namespace
}  // namespace ombrix
