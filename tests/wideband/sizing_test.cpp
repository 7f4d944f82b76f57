// The sizing of the wideband chain as one table of inputs and the sizes
// they must give.
#include <functional>
#include <string>

#include "tests/support/child.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::run_settings;

// One row of the table. setup fills the inputs, outcome is the code compute_dsp_sizes must return,
// and check looks at the sizes it left behind.
struct sizing_case {
  const char *what;
  // Gets both records because some inputs, such as calibration_mode or file_state, are set by the
  // rows directly in dsp_size_inputs. Those rows must call size_inputs first, since its result
  // replaces the whole record and would wipe out an earlier change.
  std::function<void(run_settings &, dsp_size_inputs &)> setup;
  int outcome;
  // May be nullptr when only the outcome matters. An empty std::function tests false, so
  // check_case skips it.
  std::function<void(const dsp_sizes &)> check;
};

// Runs one row on fresh records, so no row sees the settings of another. The comparisons are
// EXPECT and not ASSERT: a wrong outcome is reported and the sizes are still checked.
void check_case(const sizing_case &c) {
  // Puts the row's text into each failure message below; the line numbers alone would not tell
  // which row called a shared check.
  SCOPED_TRACE(c.what);
  run_settings r;
  dsp_size_inputs in;
  c.setup(r, in);
  dsp_sizes s;
  EXPECT_EQ(compute_dsp_sizes(in, s), c.outcome);
  // Runs for refused inputs too. The TX TEST row with 750 Hz bins reads sizes after
  // DSP_SIZES_MIX1_SPAN, so compute_dsp_sizes has to fill those fields before it refuses.
  if (c.check) c.check(s);
}

// A case whose settings all go through the run_settings record.
auto with(std::function<void(run_settings &)> f) {
  // f is captured by value because the returned closure is kept in the table long after this call
  // has ended.
  return [f](run_settings &r, dsp_size_inputs &in) {
    // The order matters: size_inputs derives the inputs from the settings, so a change made to r
    // after it would have no effect.
    f(r);
    in = test::size_inputs(r);
  };
}

// The closures are only stored while the table is initialised; settings and inputs are built when
// a row runs. The first row changes no setting, so it pins the defaults that the other rows start
// from.
const sizing_case cases[] = {
    {"96 kHz I/Q, window 2, 100 Hz", with([](run_settings &) {}), DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_FLOAT_EQ(s.interleave_ratio, 0.5f);
       EXPECT_EQ(s.fft1_size, 2048);
       // The exponent of the size: 2^11 = 2048.
       EXPECT_EQ(s.fft1_n, 11);
       EXPECT_EQ(s.fft1mode, 2);
       EXPECT_EQ(s.point_floats, 2);
       // Counted in floats: 2048 points of 2 floats each. In bytes it is four times that, 16384.
       EXPECT_EQ(s.fft1_block, 4096);
       EXPECT_EQ(s.fft1_blockbytes, 16384);
       EXPECT_EQ(s.mix1_size, 128);
       EXPECT_EQ(s.mix1_overlap, 64);
       EXPECT_EQ(s.interleave_points, 1024);
       // Half of each transform overlaps the one before, so 2048 - 1024 = 1024 points are new.
       EXPECT_EQ(s.fft1_new_points, 1024);
       EXPECT_FLOAT_EQ(s.timf1_sampling_speed, 96000.0f);
       // Twice the bin spacing: 96000 / 2048 = 46.875 Hz per bin, and 93.75 Hz is within the 100
       // Hz asked for.
       EXPECT_FLOAT_EQ(s.fft1_bin_bandwidth, 93.75f);
       EXPECT_FLOAT_EQ(s.fft1_hz_per_bin, 46.875f);
       EXPECT_EQ(s.bytes_per_fragment, 4);
       EXPECT_EQ(s.ad_block_frames, 512);
       EXPECT_EQ(s.ad_read_bytes, 2048);
       // Blocks per second: 96000 / 512 frames = 187.5. The same 512 frames of 4 bytes make the
       // 2048 bytes of a read.
       EXPECT_FLOAT_EQ(s.interrupt_rate, 187.5f);
       // The input one transform uses up: 1024 new points of 4 bytes.
       EXPECT_EQ(s.timf1_blockbytes, 4096);
       EXPECT_EQ(s.timf1_release_margin, 8192);
       EXPECT_EQ(s.fft1_ring_transforms, 128);
       EXPECT_EQ(s.fft1_transform_mask, 127);
       // The ring is counted in floats, 128 transforms of 4096, and the mask is that power of two
       // less one.
       EXPECT_EQ(s.fft1_ring_mask, 128 * 4096 - 1);
       EXPECT_EQ(s.fft1_bytes, 4 * 128 * 4096);
       // One less than the 64 power sums the ring holds, so it works as an index mask too.
       EXPECT_EQ(s.max_fft1_sumsq, 63);
       EXPECT_EQ(s.fft1_power_sums_size, 64 * 2048);
       EXPECT_EQ(s.timf1_bytes, 65536);
       EXPECT_EQ(s.timf1_mask, 65535);
       // Without the second FFT its size is 0, and the AFC source takes the size of fft1 instead.
       EXPECT_EQ(s.fft2_size, 0);
       EXPECT_EQ(s.afc_src_size, 2048);
       EXPECT_EQ(s.afc_from_fft1, 0);
     }},
    {"bandwidth so large that e < 64: 128 points, not 256",
     with([](run_settings &r) {
       r.iq = false;
       r.window = 0;
       r.bandwidth = 800;
     }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.fft1_size, 128);
       EXPECT_EQ(s.fft1_n, 7);
       EXPECT_EQ(s.fft1mode, 0);
       // A real transform of 128 points reads 256 samples.
       EXPECT_FLOAT_EQ(s.fft1_hz_per_bin, 375.0f);
       // The factor 2 is for real input: each new point takes two samples, where an I/Q point
       // takes one frame.
       EXPECT_EQ(s.timf1_blockbytes, 2 * s.fft1_new_points * s.bytes_per_fragment);
       EXPECT_EQ(s.fft1_permute_size, 256);
       // Window 0 needs no window table, so its size is 0 and not the fft1_size + 16 of the next
       // row.
       EXPECT_EQ(s.fft1_window_size, 0);
     }},
    {"real transform tables", with([](run_settings &r) { r.iq = false; }), DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.fft1_sincos_size, s.fft1_size);
       EXPECT_EQ(s.fft1_permute_size, 2 * s.fft1_size);
       EXPECT_EQ(s.fft1_window_size, s.fft1_size + 16);
     }},
    {"ANALOG HARDWARE TUNE: tables of fft1_size entries", with([](run_settings &r) { r.mode = 9; }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.fft1_sincos_size, s.fft1_size);
       EXPECT_EQ(s.fft1_permute_size, s.fft1_size);
       EXPECT_EQ(s.fft1_window_size, s.fft1_size);
       EXPECT_EQ(s.timf1_bytes, 2 * s.fft1_bytes);
     }},
    {"ANALOG HARDWARE TUNE on real input keeps the real transform's tables",
     with([](run_settings &r) {
       r.mode = 9;
       r.iq = false;
     }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.fft1_permute_size, 2 * s.fft1_size);
       EXPECT_EQ(s.fft1_window_size, s.fft1_size + 16);
     }},
    {"update_interleave with no overlap", with([](run_settings &r) { r.window = 0; }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.interleave_points, 0);
       EXPECT_FLOAT_EQ(s.interleave_ratio, 0.0f);
       EXPECT_EQ(s.fft1_new_points, s.fft1_size);
     }},
    {"second FFT outside calibration stays at 2^15",
     with([](run_settings &r) {
       r.bandwidth = 1;
       r.fft2 = 1;
     }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       // Half the 65536 points that the calibration row below keeps with the same bandwidth. The
       // second FFT then has 2^16 points, twice the size of fft1.
       EXPECT_EQ(s.fft1_size, 32768);
       EXPECT_EQ(s.fft1_n, 15);
       EXPECT_EQ(s.fft2_n, 16);  // the float fft2 uses 16-bit bit-reversal entries
       EXPECT_EQ(s.fft1_ring_transforms, 8);
       EXPECT_EQ(s.afc_src_size, s.fft2_size);
       EXPECT_EQ(s.fft2_fft1_ratio, 2);
       EXPECT_EQ(s.timf2_values, 4 * s.timf2_size);
     }},
    {"second FFT in calibration keeps 2^16",
     [](run_settings &r, dsp_size_inputs &in) {
       r.bandwidth = 1;
       r.fft2 = 1;
       in = test::size_inputs(r);
       // Set after size_inputs, which would otherwise overwrite it.
       in.calibration_mode = 1;
     },
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_EQ(s.fft1_size, 65536); }},
    {"without the second FFT a size over 65536 points is halved to 65536",
     with([](run_settings &r) { r.bandwidth = 1; }), DSP_SIZES_OK,
     [](const dsp_sizes &s) { EXPECT_EQ(s.fft1_size, 65536); }},
    {"MMX second FFT grows while the bandwidth rule allows",
     with([](run_settings &r) {
       r.bandwidth = 1;
       r.fft2 = 1;
       r.fft2_version = 2;
     }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_EQ(s.fft2_n, 17); }},
    {"live SDR-14 reads 8192-byte blocks of 2048 frames",
     with([](run_settings &r) { r.device = 10000; }), DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.ad_read_bytes, 8192);
       EXPECT_EQ(s.ad_block_frames, 2048);
       EXPECT_EQ(s.bytes_per_fragment, 4);
       // 46.875 blocks per second.
       EXPECT_FLOAT_EQ(s.interrupt_rate, 96000.0f / 2048);  // the receiver's block rate
     }},
    {"a replayed SDR-14 recording uses the general block rule",
     [](run_settings &r, dsp_size_inputs &in) {
       r.device = 10001;
       in = test::size_inputs(r);
       in.file_state = 2;
     },
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_EQ(s.ad_read_bytes, 2048); }},
    {"lowest block rate 50", with([](run_settings &r) {
       r.rate = 48000;
       r.bandwidth = 20;
     }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.fft1_size, 4096);
       // 48000 / 512 frames. Blocks twice as long would come at 46.875 per second, below the floor
       // of 50, so the size stops here.
       EXPECT_FLOAT_EQ(s.interrupt_rate, 93.75f);
       EXPECT_EQ(s.ad_read_bytes, 2048);
     }},
    {"raw and fft1 sending: lowest block rate 200", with([](run_settings &r) {
       r.rate = 48000;
       r.bandwidth = 20;
       r.network = 1 | 8;
     }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_FLOAT_EQ(s.interrupt_rate, 375.0f); }},
    {"fft1 sending alone: lowest block rate 400", with([](run_settings &r) {
       r.rate = 48000;
       r.bandwidth = 20;
       r.network = 8;
     }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_FLOAT_EQ(s.interrupt_rate, 750.0f); }},
    {"Tx enable: lowest block rate 400", with([](run_settings &r) {
       r.rate = 48000;
       r.bandwidth = 20;
       r.network = 1;
       r.tx_enable = 1;
     }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_FLOAT_EQ(s.interrupt_rate, 750.0f); }},
    {"Max DMA rate lowers the block rate", with([](run_settings &r) { r.max_dma = 100; }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       // The default rate of 187.5 is above the limit of 100, so the block doubles to 1024 frames,
       // or 4096 bytes.
       EXPECT_FLOAT_EQ(s.interrupt_rate, 93.75f);
       EXPECT_EQ(s.ad_read_bytes, 4096);
     }},
    {"two sound cards double the largest block",
     with([](run_settings &r) {
       r.rate = 192000;
       r.max_dma = 10;
       r.device = 256 + 1 + 256 * 2;
     }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_EQ(s.ad_read_bytes, 8192); }},
    {"few first-mixer floats double the timf3 storage time",
     with([](run_settings &r) {
       r.rate = 8000;
       r.storage = 0;
       r.screen_width = 100;
     }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.fft1_size, 128);
       EXPECT_EQ(s.mix1_size, 8);
       // The first power of two above 31999, the floor that RingsArePowersOfTwo also checks.
       EXPECT_EQ(s.timf3_total, 32768);
       EXPECT_EQ(s.timf3_mask, s.timf3_size - 1);
     }},
    {"ring sizes follow the storage time", with([](run_settings &r) { r.storage = 10; }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       // 1024 transforms with 1024 new points each cover about 10.9 s at 96 kHz; 512 would cover
       // only 5.5 s.
       EXPECT_EQ(s.fft1_ring_transforms, 1024);
       EXPECT_EQ(s.max_fft1_sumsq, 255);
       EXPECT_EQ(s.fft1_power_sums_mask, 256 * 2048 - 1);
     }},
    {"spurs are switched off without AFC", with([](run_settings &r) { r.spurs = 5; }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_EQ(s.max_spurs, 0); }},
    {"AFC keeps the per-transform power ring and spurs",
     with([](run_settings &r) {
       r.spurs = 5;
       r.afc = 1;
     }),
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       EXPECT_EQ(s.max_spurs, 5);
       // The second FFT is off, so the AFC has to work from fft1.
       EXPECT_EQ(s.afc_from_fft1, 1);
       EXPECT_GE(s.fft1_scratch_bytes, 8 * s.afc_src_count);
     }},
    {"TX TEST narrows the first mixer to 2550..5300 Hz",
     with([](run_settings &r) { r.mode = 7; }), DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       // With 46.875 Hz bins the default 128 points span 6000 Hz, which is too wide. One more
       // halving gives 64 points and 3000 Hz, inside the range.
       EXPECT_EQ(s.mix1_bandwidth_reduction, 5);
       EXPECT_EQ(s.mix1_size, 64);
     }},
    {"TX TEST widens the first mixer to 2550..5300 Hz",
     with([](run_settings &r) {
       r.mode = 7;
       r.mix1_reduction = 6;
     }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_EQ(s.mix1_bandwidth_reduction, 5); }},
    {"TX TEST with 750 Hz bins cannot reach 5300 Hz: refused, not a loop",
     with([](run_settings &r) {
       r.mode = 7;
       r.window = 1;
       r.bandwidth = 800;
     }),
     DSP_SIZES_MIX1_SPAN,
     [](const dsp_sizes &s) {
       // 96000 / 128 points. Eight such bins already span 6000 Hz, above the upper limit.
       EXPECT_FLOAT_EQ(s.fft1_hz_per_bin, 750.0f);
       // The search for a reduction has to end at a bound even when no value fits.
       EXPECT_LE(s.mix1_bandwidth_reduction, 10);
     }},
    {"fft1 transforms from the network keep the sender's size",
     [](run_settings &r, dsp_size_inputs &in) {
       in = test::size_inputs(r);
       in.network_flag = 0x80000;
       in.net_fft1_n = 13;
       in.net_ad_read_bytes = 4096;
     },
     DSP_SIZES_OK,
     [](const dsp_sizes &s) {
       // 2^13 from net_fft1_n, in place of the 2048 that the local bandwidth rule gives. The read
       // size is the sender's as well: 4096 bytes are 1024 frames.
       EXPECT_EQ(s.fft1_size, 8192);
       EXPECT_EQ(s.ad_read_bytes, 4096);
       EXPECT_EQ(s.ad_block_frames, 1024);
     }},
    {"a storage time that needs a 2 GB fft2 ring does not fit",
     with([](run_settings &r) {
       r.rate = 192000;
       r.rf = 2;
       r.fft2 = 1;
       r.fft2_storage = 200;
     }),
     DSP_SIZES_TOO_LARGE, nullptr},
    {"the same with 20 s fits", with([](run_settings &r) {
       r.rate = 192000;
       r.rf = 2;
       r.fft2 = 1;
       r.fft2_storage = 20;
     }),
     DSP_SIZES_OK, [](const dsp_sizes &s) { EXPECT_GT(s.fft2_ring_floats, 0); }},
    {"a sampling rate of 0 is refused", with([](run_settings &r) { r.rate = 0; }),
     DSP_SIZES_BAD_INPUT, nullptr},
    {"three RF channels are refused", with([](run_settings &r) { r.rf = 3; }),
     DSP_SIZES_BAD_INPUT, nullptr},
    {"a Max DMA rate of 0 is refused", with([](run_settings &r) { r.max_dma = 0; }),
     DSP_SIZES_BAD_INPUT, nullptr},
    {"screen kind 3", [](run_settings &r, dsp_size_inputs &in) {
       in = test::size_inputs(r);
       in.screen_kind = 3;
     },
     DSP_SIZES_SCREEN_KIND, nullptr},
};

TEST(WidebandSizing, Table) {
  // A failing row does not stop the loop, so one run reports every row that is wrong.
  for (const sizing_case &c : cases) check_case(c);
}

// The refusal of inputs that cannot be sized names the value and what sets
// it: the set-up (key U), the recording of a replay, the parameter screens
// or the network sender. Sizable inputs give no reason.
TEST(WidebandSizing, UnusableInputsAreNamed) {
  // change works on inputs that are valid by default, so the value it sets is the only possible
  // cause of a refusal. An empty reason means the inputs must be accepted.
  struct reason_case {
    std::function<void(dsp_size_inputs &)> change;
    std::string reason;
  } cases[] = {
      {[](dsp_size_inputs &) {}, ""},
      {[](dsp_size_inputs &in) { in.max_dma_rate = 0; },
       "Max DMA rate [0] cannot be used; key U of the main menu sets it."},
      {[](dsp_size_inputs &in) { in.rx_ad_speed = -5; },
       "Rx ad speed [-5] cannot be used; key U of the main menu sets it."},
      {[](dsp_size_inputs &in) {
         in.rx_ad_speed = 0;
         // The same kind of fault as in the row before, but in a replay the speed comes from the
         // recording, so the message must not send the user to the set-up.
         in.file_state = 2;
       },
       "Rx ad speed [0] cannot be used; it comes from the recording."},
      {[](dsp_size_inputs &in) {
         in.rx_ad_channels = 5;
         in.file_state = 2;
       },
       "Rx ad channels [5] cannot be used; it comes from the recording."},
      {[](dsp_size_inputs &in) { in.rx_rf_channels = 3; },
       "Rx rf channels [3] cannot be used; key U of the main menu sets it."},
      {[](dsp_size_inputs &in) { in.genparm[SECOND_FFT_NINC] = 21; },
       std::string(genparm_keys[SECOND_FFT_NINC]) +
           " [21] cannot be used; the parameter screens set it."},
      {[](dsp_size_inputs &in) {
         in.network_flag = 0x80000;
         in.net_fft1_n = 17;
         // A usable read size, as in the network row of the table, so that only the exponent 17 is
         // at fault.
         in.net_ad_read_bytes = 4096;
       },
       "The network sender's fft1 size 2^17 cannot be used."},
  };
  for (const reason_case &c : cases) {
    dsp_size_inputs in = test::size_inputs(run_settings{});
    c.change(in);
    char reason[160];
    unusable_input_reason(in, reason, sizeof reason);
    // c.reason is a std::string, so this compares the text and not the pointers.
    EXPECT_EQ(reason, c.reason);
    dsp_sizes s;
    // Ties the two functions together: a reason is given exactly when compute_dsp_sizes returns
    // DSP_SIZES_BAD_INPUT. A check added to only one of them fails here.
    EXPECT_EQ(compute_dsp_sizes(in, s) == DSP_SIZES_BAD_INPUT, !c.reason.empty()) << c.reason;
  }
}

// Every size is a consequence of the others in the same way for every
// input kind: the rings are powers of two and their masks masks.
TEST(WidebandSizing, RingsArePowersOfTwo) {
  // Goes through 32 combinations of rate, input kind, channels and second FFT, and checks
  // relations between sizes instead of fixed numbers.
  for (int rate : {8000, 48000, 96000, 192000}) {
    for (bool iq : {false, true}) {
      for (int rf : {1, 2}) {
        for (int fft2 : {0, 1}) {
          run_settings r;
          r.rate = rate;
          r.iq = iq;
          r.rf = rf;
          r.fft2 = fft2;
          dsp_sizes s;
          SCOPED_TRACE(testing::Message() << rate << " iq " << iq << " rf " << rf << " fft2 " << fft2);
          // ASSERT, because the relations below mean nothing for sizes that were refused; it ends
          // the test at the first such combination.
          ASSERT_EQ(compute_dsp_sizes(test::size_inputs(r), s), DSP_SIZES_OK);
          // A power of two has a single bit set, so 4096 & 4095 is 0. The test for v > 0 is needed
          // because 0 would pass the bit test.
          auto pow2 = [](int v) { return v > 0 && (v & (v - 1)) == 0; };
          EXPECT_TRUE(pow2(s.timf1_bytes));
          EXPECT_TRUE(pow2(s.fft1_ring_transforms));
          EXPECT_EQ(s.fft1_ring_mask + 1, s.fft1_ring_transforms * s.fft1_block);
          EXPECT_TRUE(pow2(s.fft1_power_sums_size));
          EXPECT_TRUE(pow2(s.timf3_size));
          EXPECT_GT(s.timf3_total, 31999);
          EXPECT_GE(s.ad_read_bytes, 32);
          EXPECT_LE(s.ad_read_bytes, 4096);
          // A read must hold whole frames, or the channels would shift against each other from one
          // block to the next.
          EXPECT_EQ(s.ad_read_bytes, s.ad_block_frames * s.bytes_per_fragment);
          EXPECT_EQ(s.interleave_points % 2, 0);
          // The input ring has room for three reads besides the release margin. With the defaults
          // that is 3 * 2048 + 8192 = 14336 of 65536 bytes.
          EXPECT_GE(s.timf1_bytes, 3 * s.ad_read_bytes + s.timf1_release_margin);
          // Without the second FFT its sizes can be 0, which pow2 rejects.
          if (fft2) {
            EXPECT_TRUE(pow2(s.fft2_ring_transforms));
            EXPECT_GE(s.fft2_ring_transforms, 4);
            EXPECT_EQ(s.timf2_mask + 1, 4 * rf * s.timf2_size);
          }
        }
      }
    }
  }
}

// plan_dsp_sizes makes the result the sizes in force, writes back what it
// changes in genparm and resets the ring indexes; while a plan exists it
// refuses (internal error 1002).
TEST(WidebandSizing, PlanSetsSizesAndIndexes) {
  run_settings r;
  // TX TEST makes the plan change a parameter, which shows the write-back to genparm.
  r.mode = 7;
  test::planned_run run(r, false);
  plan_dsp_sizes();
  EXPECT_EQ(run_status, 0);
  EXPECT_EQ(fft1_size, 2048);
  EXPECT_EQ(genparm[MIX1_BANDWIDTH_REDUCTION_N], 5);
  // The writer starts one read block ahead of the reader.
  EXPECT_EQ(timf1_write_pos, ad_read_bytes);
  EXPECT_EQ(timf1_read_pos, 0);
  // Position and index must describe the same place: transform 1 starts fft1_block floats into the
  // ring.
  EXPECT_EQ(fft1_write_pos, fft1_block);
  EXPECT_EQ(fft1_write_index, 1);
  EXPECT_EQ(fft1_back_pos, 0);
  EXPECT_EQ(wf_last_bin, fft1_size - 1);
  EXPECT_EQ(spectrum_resum_bin, fft1_size / 2);
  // Runs in a child, so the allocation and the internal error do not touch the state of this
  // process. The exit status tells the failures apart: 1 for no memory block, 2 for a missing or
  // different error code.
  auto again = test::run_in_child([] {
    allocate_fft1_fft2(0);
    if (memblock_fft1_fft2 == nullptr) return 1;
    // Cleared so that only the second plan_dsp_sizes call can set the 1002.
    internal_error_code = 0;
    plan_dsp_sizes();
    return internal_error_code == 1002 ? 0 : 2;
  });
  EXPECT_EQ(again.exit_status, 0);
}

// The TX TEST parameters that used to loop for ever are refused with a
// message and run_status -5; nothing is allocated afterwards.
TEST(WidebandSizing, PlanRefusesTxTestSpan) {
  run_settings r;
  r.mode = 7;
  r.window = 1;
  r.bandwidth = 800;
  test::planned_run run(r, false);
  // Queued before the call, because nothing can press a key while plan_dsp_sizes is running.
  push_key('x');
  plan_dsp_sizes();
  EXPECT_EQ(run_status, -5);
  EXPECT_EQ(dsp_plan_refused, 1);
  EXPECT_EQ(test::screen_text_at(5, 5, 52), "TX TEST needs a first mixer span of 2550 to 5300 Hz.");
  // The refusal must hold for later calls: the allocation has to leave the pointer null and not
  // use sizes that do not fit together.
  allocate_fft1_fft2(1);
  EXPECT_EQ(memblock_fft1_fft2, nullptr);
}

// Takes the settings of the 2 GB row in the table through the whole plan. The status is 2, not the
// -5 of the TX TEST refusal, and here too the allocation afterwards must leave no block.
TEST(WidebandSizing, PlanRefusesTooLargeAsOutOfMemory) {
  run_settings r;
  r.rate = 192000;
  r.rf = 2;
  r.fft2 = 1;
  r.fft2_storage = 200;
  test::planned_run run(r, false);
  plan_dsp_sizes();
  EXPECT_EQ(run_status, 2);
  allocate_fft1_fft2(0);
  EXPECT_EQ(memblock_fft1_fft2, nullptr);
}

}  // namespace
}  // namespace ombrix
