// Every combination of the options that give a run memory plans of their
// own (one or two RF channels, the AFC, the second FFT, spur removal, the
// Morse decoder) runs a tone through the whole chain and takes a click on
// it: no plan refused, no internal error, and the audio starts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "input/output.h"
#include "narrowband/narrowband.h"
#include "tests/support/chain_run.h"
#include "tests/support/work_dir.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;
constexpr double TONE = 1500.0;  // Hz above the centre of the I/Q baseband

struct options {
  int rf;
  bool afc;
  int second_fft;
  int spurs;
  bool morse;
};

std::string name_of(const options &o) {
  std::ostringstream s;
  s << "rf " << o.rf << (o.afc ? " afc" : "") << (o.second_fft ? " fft2" : "")
    << (o.spurs ? " spurs" : "") << (o.morse ? " morse" : "");
  return s.str();
}

TEST(OptionRuns, EveryCombinationOfPlansRunsAToneAndPlaysIt) {
  std::vector<options> table;
  for (int rf : {1, 2})
    for (int fft2 : {0, 1}) {
      table.push_back({rf, false, fft2, 0, false});
      table.push_back({rf, true, fft2, 0, false});
      table.push_back({rf, true, fft2, 8, false});
      table.push_back({rf, true, fft2, 0, true});
    }
  for (const options &o : table) {
    SCOPED_TRACE(name_of(o));
    test::temp_working_dir dir;
    test::chain_run run;
    double phase = 0.0;
    auto next = [&phase] {
      phase += 2 * std::numbers::pi * TONE / RATE;
      if (phase > std::numbers::pi) phase -= 2 * std::numbers::pi;
      return phase;
    };
    // The tone in channel 1, and at half its amplitude in channel 2.
    run.source = [&](int64_t, double &re, double &im) {
      const double a = next();
      re = 3000.0 * std::cos(a);
      im = 3000.0 * std::sin(a);
    };
    run.source2 = [&](int64_t, double v[4]) {
      const double a = next();
      v[0] = 3000.0 * std::cos(a);
      v[1] = 3000.0 * std::sin(a);
      v[2] = 0.5 * v[0];
      v[3] = 0.5 * v[1];
    };
    ASSERT_TRUE(run.start(RATE, o.afc, o.rf, o.second_fft, o.spurs, o.morse))
        << "internal error " << internal_error_code.load() << ", run status " << run_status.load();
    run.run_until(2.5);
    EXPECT_TRUE(run.click(TONE));
    bool playing = false;
    for (double s = 3.0; s <= 12.0 && !playing && internal_error_code == 0; s += 0.5) {
      run.run_until(s);
      playing = da_state == 0;
    }
    EXPECT_TRUE(playing) << "da_state " << da_state.load();
    EXPECT_EQ(internal_error_code.load(), 0);
    EXPECT_EQ(run_status.load(), 0);
    run.stop();
    internal_error_code = 0;
  }
}

}  // namespace
}  // namespace ombrix
