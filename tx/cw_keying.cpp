// The CW keying generator: tone levels from the microphone, the shaped key
// envelope with its pilot lead, the keyed carrier and the TX control line.
#include <cmath>

#include "frame/frame.h"
#include "frame/hooks.h"
#include "input/units.h"
#include "params/params.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace ombrix {

// Written by setup_cw_tx (before the threads start), read by threads 7 and 8.
cw_tx_setup cwk{};
// tone_write by thread 7, the rest by thread 8 (and clear_cw_key_state at
// its start).
cw_tx_state cwk_st;

cw_keys current_cw_keys() { return {txcw.hand_key.load(), txcw.tone_key.load()}; }

void clear_cw_key_state() {
  cwk_st.key_position = 0;
  cwk_st.key_down = 0;
  cwk_st.tone_on = 0;
  cwk_st.ptt_on = 0;
  cwk_st.key_active = 0;
  cwk_st.ptt_hang = 0;
}

void make_key_envelope(float rise_time_us) {
  const float rate = static_cast<float>(ui.tx_da_speed);
  cwk.pilot_samples = static_cast<int>(static_cast<float>(ui.tx_pilot_microsec) * rate * 1e-06f);
  cwk.rise_samples = static_cast<int>(rise_time_us * rate * 1e-06f) & ~1;
  cwk.key_length = cwk.pilot_samples + cwk.rise_samples - 1;
  if (cwk.key_length >= cwk.key_table_size || cwk.pilot_samples < 0 || cwk.rise_samples < 4) {
    omberr(1076);
    return;
  }
  float *t = cwk.key_table;
  // The pilot lead: not zero, so the pilot sounds, and below 1e-11, where
  // the pilot stops on the way down.
  for (int i = 1; i <= cwk.pilot_samples; i++) t[i] = 5e-12f;
  float x = 3.3f;
  const float step = 6.6f / static_cast<float>(cwk.rise_samples - 3);
  for (int i = cwk.pilot_samples + 1; i <= cwk.key_length; i++) {
    t[i] = 0.5f * std::erfc(x);
    x -= step;
  }
  t[0] = 0.0f;
}

void setup_cw_tx() {
  tx_decimation = 1;
  int r = static_cast<int>(static_cast<float>(ui.tx_ad_speed) * 0.525f);
  cwk.tone_block = tx_in.block_words;
  while (r > 4000) {
    r /= 2;
    cwk.tone_block /= 2;
    tx_decimation *= 2;
  }
  if (cwk.tone_block < 1) cwk.tone_block = 1;
  tx_ratio_target = 2.0f * static_cast<float>(ui.tx_da_speed) / static_cast<float>(ui.tx_ad_speed);
  tx_upsample = 1;
  cwk.tone_size = 16 * cwk.tone_block;
  const int n = static_cast<int>(static_cast<float>(cwk.tone_block) * tx_ratio_target * 0.7f);
  cwk.n3 = 2;
  while (cwk.n3 < n) cwk.n3 *= 2;
  tx_out_points = cwk.n3 / 2;
  tx_resample_ratio = tx_ratio_target;
  cwk.key_table_size = static_cast<int>(static_cast<float>(ui.tx_da_speed) * 0.22f);

  txmem_begin();
  mem_declare(7311, &cwk.tone_ring, int64_t{cwk.tone_size} * 4, 0);
  mem_declare(7312, &tx_out_float, int64_t{cwk.n3} * 2 * 4, 0);
  mem_declare(7313, &cwk.key_table, int64_t{cwk.key_table_size} * 4 + 4, 0);
  txmem_declare_output_buffer(cwk.n3);
  if (!txmem_allocate()) return;

  clear_tx_delay_correction();
  restart_tx_output();
  tx_passband_offset_hz = 0.0f;
  set_tx_phase_step();
  tx_phase = 0.0;
  select_tx_formats();
  make_key_envelope(static_cast<float>(txcw.rise_time.load()));
  cwk_st.tone_write = 0;
  cwk_st.tone_read = 0;
  cwk_st.last_sample = 0.0f;
  tx_in_write = 0;
  tx_in_read = 0;
  cwk_st.out_index = 0;
  cwk_st.fraction = 1.0f;  // the first point reads the first entry
  cwk_st.key_position = 0;
  cwk_st.pilot_amplitude = std::pow(10.0f, -0.05f * static_cast<float>(ui.tx_pilot_tone_db));
  tx_out_level = std::pow(10.0f, -0.05f * static_cast<float>(txcw.level_db.load()));
  txmem_check(1);
  tx_chain = TX_CHAIN_CW;
}

void cw_tone_levels() {
  const int step = tx_in.channels;
  const int group_words = tx_decimation * step;
  const int mask = cwk.tone_size - 1;
  int read = tx_in_read;
  const int write = tx_in_write;
  int tw = cwk_st.tone_write;
  while (((write - read) & tx_in.mask) >= group_words) {
    float sum = 0.0f;
    float before = cwk_st.last_sample;
    for (int i = 0; i < tx_decimation; i++) {
      const float v = tx_in_sample(read + i * step);
      sum += std::fabs(v - before);
      before = v;
    }
    cwk_st.last_sample = before;
    const float level = tx_in.bytes == 2
                            ? sum / (static_cast<float>(tx_decimation) * 1000.0f)
                            : sum / static_cast<float>(tx_decimation) * 3.051851e-08f;
    cwk.tone_ring[tw] = level;
    tw = (tw + 1) & mask;
    read = (read + group_words) & tx_in.mask;
  }
  tx_in_read = read;
  cwk_st.tone_write = tw;
}

void cw_keying_block() {
  tx_resample_ratio = tx_ratio_target;
  const float h = 2.0f / (static_cast<float>(tx_decimation) * tx_resample_ratio);
  const int mask = cwk.tone_size - 1;
  // The position within the tone entries carries over from call to call
  // (a, in (0, 1]: how much of the entry last read is used): the points
  // made then cover exactly the entries written, no more.
  const int waiting = (cwk_st.tone_write - cwk_st.tone_read) & mask;
  float a = cwk_st.fraction;
  const int points = static_cast<int>((static_cast<float>(waiting) + 1.0f - a) / h);
  const cw_keys keys = current_cw_keys();
  const float *t = cwk.key_table;
  for (int p = 0; p < points; p++) {
    a += h;
    if (a > 1.0f) {
      a -= 1.0f;
      cwk_st.tone_on = cwk.tone_ring[cwk_st.tone_read] > 1.0f ? 1 : 0;
      cwk_st.tone_read = (cwk_st.tone_read + 1) & mask;
    }
    // The key is looked at only at the ends of the envelope: a started rise
    // or fall completes first.
    if (cwk_st.key_position == 0 || cwk_st.key_position == cwk.key_length)
      cwk_st.key_down = ((keys.hand_key != 0 && hand_key != 0) || (keys.tone_key != 0 && cwk_st.tone_on != 0)) ? 1 : 0;
    const float e = t[cwk_st.key_position];
    cwk_st.pilot_amplitude = -cwk_st.pilot_amplitude;
    float pilot = e != 0.0f ? cwk_st.pilot_amplitude : 0.0f;
    if (cwk_st.key_down == 0) {
      if (cwk_st.key_position > 0) cwk_st.key_position--;
      if (e < 1e-11f) pilot = 0.0f;
    } else if (cwk_st.key_position < cwk.key_length) {
      cwk_st.key_position++;
    }
    float ph = tx_phase_step.load(std::memory_order_relaxed) + static_cast<float>(tx_phase);
    if (ph > 3.1415927f) ph -= 6.2831855f;
    tx_phase = ph;
    if (tx_phase < -3.14159265358979) tx_phase += 6.28318530717959;
    const float amp = e * tx_out_level;
    const float c = std::cos(static_cast<float>(tx_phase)), s = std::sin(static_cast<float>(tx_phase));
    tx_out_float[2 * cwk_st.out_index] = amp * c + pilot;
    tx_out_float[2 * cwk_st.out_index + 1] = -amp * s - pilot;
    if (++cwk_st.out_index < tx_out_points) continue;
    // A full block: the TX control line, then the block to the device.
    cwk_st.key_active = (hand_key != 0 || cwk_st.tone_on != 0) ? 1 : 0;
    if (cwk_st.ptt_on == 0 && cwk_st.key_active != 0) {
      set_tx_control_pin(1);
      cwk_st.ptt_on = 1;
    }
    if (cwk_st.ptt_on != 0) {
      if (cwk_st.key_active != 0) {
        cwk_st.ptt_hang = tx_output_queued() / tx_out_points + 16;
      } else if (--cwk_st.ptt_hang <= 0) {
        cwk_st.ptt_on = 0;
        set_tx_control_pin(0);
      }
    }
    tx_delay_samples = tx_input_queued() / 2;
    write_tx_output();
    cwk_st.out_index = 0;
  }
  cwk_st.fraction = a;
}

}  // namespace ombrix
