// The "fft1,fft2" memory plan: every array declared with the size the
// sizing implies, guard-checked, filled to its end without touching a
// guard, and released.
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "tests/support/child.h"
#include "tests/wideband/wideband_testing.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

using test::planned_run;
using test::run_settings;

// The declared arrays of the plan in force, by id (an id declared twice
// keeps its sizes in declaration order).
std::multimap<int, int64_t> plan_arrays() {
  std::multimap<int, int64_t> m;
  for (const mem_plan_record *r = memplan_fft1_fft2; r->size >= 0; r++) m.emplace(r->id, r->size);
  return m;
}

int64_t size_of(const std::multimap<int, int64_t> &m, int id) {
  auto it = m.find(id);
  return it == m.end() ? -1 : it->second;
}

int64_t r16(int64_t v) { return (v + 15) & ~int64_t{15}; }

// Writes every byte of every array, then checks the guards in a child
// process (a damaged guard reports internal error 1240 there).
void expect_arrays_within_guards() {
  const auto result = test::run_in_child([] {
    uint8_t *p = nullptr;
    for (const mem_plan_record *r = memplan_fft1_fft2; r->size >= 0; r++) {
      std::memcpy(&p, r->where, sizeof p);
      std::memset(p, 0xA5, static_cast<size_t>(r->size));
    }
    internal_error_code = 0;
    mem_check(5, memplan_fft1_fft2, &memblock_fft1_fft2);
    return internal_error_code.load() == 0 ? 0 : 1;
  });
  EXPECT_EQ(result.exit_status, 0);
}

TEST(WidebandPlan, OneChannelIqArraysMatchTheSizing) {
  run_settings r;
  r.afc = 1;
  planned_run run(r);
  ASSERT_EQ(run_status, 0);
  ASSERT_NE(memblock_fft1_fft2, nullptr);
  const auto m = plan_arrays();
  const int64_t N = fft1_size, W = screen_width;
  EXPECT_EQ(size_of(m, 2), timf1_bytes);
  EXPECT_EQ(size_of(m, 3), r16(4 * int64_t{fft1_window_size}));
  EXPECT_EQ(size_of(m, 4), 8 * int64_t{fft1_sincos_size});
  EXPECT_EQ(size_of(m, 8), fft1_bytes);
  EXPECT_EQ(size_of(m, 7), fft1_blockbytes);
  EXPECT_EQ(size_of(m, 10), 4 * int64_t{fft1_power_sums_size});
  EXPECT_EQ(size_of(m, 1011), 4 * N * fft1_ring_transforms);
  EXPECT_EQ(size_of(m, 1012), 4 * N);
  EXPECT_EQ(size_of(m, 2011), -1);
  EXPECT_EQ(size_of(m, 14), 4 * 2 * N);
  EXPECT_EQ(size_of(m, 15), r16(2 * W));
  EXPECT_EQ(size_of(m, 20), r16(8 * int64_t{timf3_total}));
  EXPECT_EQ(size_of(m, 43), r16(4 * 8 * int64_t{fft1_ring_transforms}));
  EXPECT_EQ(size_of(m, 47), r16(2 * 8 * int64_t{fft1_ring_transforms}));
  EXPECT_EQ(size_of(m, 25), -1);  // no backward transform without the second FFT
  EXPECT_EQ(size_of(m, 7203), -1);  // TX TEST rows only in mode H
  EXPECT_EQ(size_of(m, 7467), -1);  // no fft1 network stream
  EXPECT_EQ(fft1_memsize > 0, true);
  // The views and the tables.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(timf1_i16), timf1);
  EXPECT_EQ(afc_track[0], -1.0f);
  EXPECT_EQ(afc_meas_freq[0], 1.0f);
  EXPECT_NEAR(fft1_sincos[2 * 1], std::sin(2 * std::numbers::pi / N), 1e-7);
  EXPECT_EQ(std::signbit(fft1_sincos[-3]), true);
  EXPECT_EQ(window_count, 0);
  // No calibration files: the flat defaults and their warnings.
  EXPECT_EQ(fft1_corr_state, 0);
  EXPECT_EQ(test::screen_text_at(40, 3, 24), "FILTERS NOT CALIBRATED!!");
  EXPECT_EQ(test::screen_text_at(10, 3, 26), "I/Q PHASE NOT CALIBRATED!!");
  EXPECT_FLOAT_EQ(fft1_desired_response[N / 2], 1.0f);
  EXPECT_EQ(fft1_desired_response[0], 0.0f);
  EXPECT_NEAR(fft1_desired_response[3], 0.5f, 1e-3);
  expect_arrays_within_guards();
  release_dsp_memory();
  EXPECT_EQ(memblock_fft1_fft2, nullptr);
}

TEST(WidebandPlan, TwoChannelsWithAfcHoldRecords) {
  run_settings r;
  r.rf = 2;
  r.afc = 1;
  r.spurs = 4;
  r.storage = 2;  // room for 4 spur time constants in the transform ring
  planned_run run(r);
  ASSERT_EQ(run_status, 0);
  const auto m = plan_arrays();
  const int64_t N = fft1_size;
  EXPECT_EQ(size_of(m, 2011), 16 * N * fft1_ring_transforms);
  EXPECT_EQ(size_of(m, 2012), 16 * N);
  EXPECT_EQ(size_of(m, 1011), -1);
  EXPECT_EQ(size_of(m, 68), 16 * N);
  EXPECT_EQ(size_of(m, 2052), r16(4 * 4 * 7 * int64_t{afc_src_count} * 4));
  EXPECT_EQ(m.count(67), 1u);  // the search spectrum only
  EXPECT_EQ(spur_shape_index[0], -1);
  EXPECT_EQ(spur_count, 0);
  EXPECT_GE(spur_avgnum, 4);
  expect_arrays_within_guards();
}

TEST(WidebandPlan, SpursOnOneChannelDeclareId67Twice) {
  run_settings r;
  r.afc = 1;
  r.spurs = 1000000;
  r.storage = 2;
  planned_run run(r);
  ASSERT_EQ(run_status, 0);
  const auto m = plan_arrays();
  EXPECT_EQ(m.count(67), 2u);
  // Lowered in genparm itself to afc_src_size / 7.
  EXPECT_EQ(genparm[MAX_NO_OF_SPURS], fft1_size / 7);
}

TEST(WidebandPlan, SpurTimeConstantTooLongIsRefused) {
  run_settings r;
  r.afc = 1;
  r.spurs = 4;
  r.spur_time = 200;
  r.storage = 0;
  planned_run run(r);
  EXPECT_EQ(run_status, -2);
  EXPECT_EQ(memblock_fft1_fft2, nullptr);
}

TEST(WidebandPlan, TxTestAndNetworkArrays) {
  run_settings r;
  r.mode = 7;
  r.network = 8;
  planned_run run(r);
  ASSERT_EQ(run_status, 0);
  const auto m = plan_arrays();
  const int64_t W = screen_width;
  EXPECT_EQ(size_of(m, 7203), 4 * (5 * int64_t{max_fft1_sumsq} + 1) * W);
  EXPECT_NE(txtest_history, nullptr);
  EXPECT_NE(txtest_peak, nullptr);
  EXPECT_EQ(size_of(m, 7467), 8 * int64_t{fft1_blockbytes});
  EXPECT_EQ(net_fft1_buf_mask, 8 * fft1_blockbytes - 1);
  expect_arrays_within_guards();
}

// The memory test of the parameter screens allocates the full plan, with
// the second FFT too, and builds nothing: no calibration is read.
TEST(WidebandPlan, MemoryTestAllocatesOnly) {
  for (int version : {0, 2}) {
    run_settings r;
    r.fft2 = 1;
    r.fft2_version = version;
    r.back_version = version == 2 ? 1 : 0;
    planned_run run(r, false);
    clear_screen();
    plan_dsp_sizes();
    allocate_fft1_fft2(0);
    ASSERT_EQ(run_status, 0);
    ASSERT_NE(memblock_fft1_fft2, nullptr);
    const auto m = plan_arrays();
    EXPECT_EQ(size_of(m, version == 2 ? 3038 : 1036),
              (version == 2 ? 4 : 8) * int64_t{fft2_ring_transforms} * fft2_size);
    EXPECT_EQ(size_of(m, 25), version == 2 ? 8 * int64_t{fft1_size} : 16 * int64_t{fft1_size});
    EXPECT_EQ(test::screen_text_at(40, 3, 24), std::string(24, ' '));
    expect_arrays_within_guards();
    // The caller frees the block; a new plan can follow.
    release_dsp_memory();
    plan_dsp_sizes();
    EXPECT_EQ(internal_error_code, 0);
  }
}

// A run with the second FFT is planned whole: timf2, its power, the fft2
// ring and the limiter's map, with the map cleared and the positions at
// their start; the second TX TEST stage sizes with it as before.
TEST(WidebandPlan, SecondFftRunIsPlanned) {
  for (int version : {0, 2}) {
    run_settings r;
    r.fft2 = 1;
    r.fft2_version = version;
    planned_run run(r);
    ASSERT_EQ(run_status, 0);
    ASSERT_NE(memblock_fft1_fft2, nullptr);
    EXPECT_EQ(timf2_float, version == 2 ? 0 : 1);
    EXPECT_NE(version == 2 ? static_cast<void *>(timf2_i16) : static_cast<void *>(timf2), nullptr);
    EXPECT_NE(version == 2 ? static_cast<void *>(fft2_ring_i16) : static_cast<void *>(fft2_ring), nullptr);
    EXPECT_NE(fft2_power, nullptr);
    EXPECT_EQ(sellim_avg_count, 0);
    EXPECT_EQ(sellim_bin_ratio, 1.0f);
    for (int b = 0; b < fft1_size; b++) ASSERT_EQ(sellim_map[b], 0.0f) << b;
    expect_arrays_within_guards();
  }
  run_settings r;
  r.fft2 = 1;
  planned_run run(r, false);
  run_status = -6;
  plan_dsp_sizes();
  allocate_fft1_fft2(1);
  EXPECT_EQ(run_status, -6);
  EXPECT_NE(memblock_fft1_fft2, nullptr);
  EXPECT_NE(fft2_sincos, nullptr);
}

TEST(WidebandPlan, ReleaseClosesARecordingBeingWritten) {
  run_settings r;
  planned_run run(r);
  test::temp_dir d;
  raw_file = std::fopen(d.file("rec.raw").c_str(), "wb");
  ASSERT_NE(raw_file, nullptr);
  file_state = 1;
  waterfall = static_cast<int16_t *>(std::malloc(64));
  release_dsp_memory();
  EXPECT_EQ(raw_file, nullptr);
  EXPECT_EQ(file_state, 0);
  EXPECT_EQ(waterfall, nullptr);
  EXPECT_EQ(memblock_fft1_fft2, nullptr);
}

TEST(WidebandPlan, OverlapTapers) {
  // A window of 1 (no window): the taper length is limited by the overlap.
  std::vector<float> w(33, 1.0f), out(16), in(16);
  EXPECT_EQ(mix1_overlap_tapers(w.data(), 33, 16, 48, out.data(), in.data()), 8);
  for (int j = 0; j < 8; j++) EXPECT_NEAR(out[j] + in[j], 1.0f, 1e-6) << j;
  // A window that falls below a tenth of its centre value stops the taper.
  for (int i = 0; i < 33; i++) w[i] = i >= 5 ? 1.0f : 0.01f;
  EXPECT_EQ(mix1_overlap_tapers(w.data(), 33, 16, 48, out.data(), in.data()), 4);
  w.assign(33, 0.0f);
  EXPECT_EQ(mix1_overlap_tapers(w.data(), 33, 16, 48, out.data(), in.data()), 0);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// ANALOG HARDWARE TUNE on real input: the real transform's tables fit.
TEST(WidebandPlan, AnalogTuneOnRealInputBuildsItsTables) {
  const auto out = test::run_in_child([] {
    test::run_settings r;
    r.mode = 9;
    r.iq = false;
    internal_error_code = 0;
    test::planned_run run(r);
    return run_status == 0 && memblock_fft1_fft2 != nullptr && internal_error_code == 0 ? 0 : 1;
  });
  EXPECT_EQ(out.exit_status, 0);
}

}  // namespace
}  // namespace ombrix
