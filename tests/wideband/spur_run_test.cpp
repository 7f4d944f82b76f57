// The automatic spur search in a whole run: a generated recording of a
// strong, slowly drifting carrier that stops for a while, with a weak tone
// two bins above it, replayed in Normal CW with "Enable AFC/SPUR/DECODE" 2
// through the run driver with the real replay, wideband and screen threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/app.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "tests/input/input_testing.h"
#include "tests/support/child.h"
#include "tests/support/replay_driver.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;
constexpr int FFT1_POINTS = 1024;  // Normal CW's first FFT at 48 kHz
constexpr double BIN_HZ = static_cast<double>(RATE) / FFT1_POINTS;
constexpr double CARRIER_HZ = 3000.0 + 0.3 * BIN_HZ;
constexpr double TONE_HZ = CARRIER_HZ + 2 * BIN_HZ;
constexpr double GAP_START = 10.0, GAP_END = 16.0;

bool screen_shows(const std::string &text) {
  for (const std::string &l : test::screen_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// The wide spectrum's sum at bin b, and the strongest of the bins b - 1 ..
// b + 1 (the drifting carrier moves between them).
float spectrum_at(int b) { return shared_load(fft1_spectrum_avg[b]); }
float spectrum_near(int b) {
  return std::max({spectrum_at(b - 1), spectrum_at(b), spectrum_at(b + 1)});
}

// Replays the recording in a child process with "Enable AFC/SPUR/DECODE"
// `afc` and runs `watch` (given the carrier's and the tone's bins) once the
// run has started; its result is the child's exit status.
test::child_outcome replay(const std::string &recording, int afc,
                           const std::function<int(int, int)> &watch) {
  test::temp_dir dir;
  std::string printed;
  if (test::make_recording(recording + " " + dir.file("spur.raw"), &printed) != 0) {
    test::child_outcome out;
    out.output = printed;
    return out;
  }
  std::string parameters = "B1\n";
  char line[160];
  for (int k = 0; k < GENPARM_SIZE; k++) {
    int32_t v = k < GENPARM_RANGED ? genparm_defaults[1][k]
                : k == MODE_AD_SPEED ? RATE
                                     : GENPARM_CHECK_VALUE;
    if (k == AFC_ENABLE) v = afc;
    if (k == MAX_NO_OF_SPURS) v = 8;
    if (k == FIRST_FFT_STORAGE_TIME) v = 2;
    std::snprintf(line, sizeof line, "%s [%d]\n", genparm_keys[k], v);
    parameters += line;
  }
  test::write_file(dir.file("par_spur"), parameters);
  test::write_file(dir.file("adfile"), "spur.raw par_spur\n");
  const std::string path = dir.path;
  return test::run_in_child(
      [path, &watch] {
        if (!test::prepare_replay_driver(path)) return 99;
        std::snprintf(rec_parfile_name, sizeof rec_parfile_name, "par_spur");
        std::thread driver(main_menu);
        int failures = 0;
        if (!test::wait_until([] { return screen_shows("ESC=Quit program"); }, 10)) failures = 100;
        push_key('1');
        if (!test::wait_until([] { return run_ready != 0; }, 20)) failures = 101;
        if (fft1_size != FFT1_POINTS) failures = 102;
        if (failures == 0) {
          const int carrier = fft1_size / 2 + static_cast<int>(CARRIER_HZ / BIN_HZ);
          failures = watch(carrier, carrier + 2);
        }
        stop_all_threads();
        push_key(0);
        driver.detach();
        return failures;
      },
      240);
}

// Reports a failed condition of the child.
int failed(const std::string &what) {
  test::child_say("FAILED: " + what + "\n");
  return 1;
}

// A number the child reported as "name value".
double reported(const std::string &output, const std::string &name) {
  const size_t at = output.find(name + " ");
  return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + name.size() + 1);
}

// Captured automatically, the carrier's bins lose at least 20 dB of its
// power while the weak tone's power changes by less than 1 dB (against a
// replay without spur removal, while the carrier is off there); the
// stopped carrier is lost and dropped; when it returns it is captured
// again.
TEST(SpurRun, DriftingCarrierIsCapturedDroppedAndCapturedAgain) {
  char recording[320];
  std::snprintf(recording, sizeof recording,
                "--rate %d --seconds 30 --iq --drift=%.3f:-30:0.05 --drift-gap %.1f:%.1f "
                "--tone=%.3f:-70 --noise -90",
                RATE, CARRIER_HZ, GAP_START, GAP_END, TONE_HZ);
  // Without spur removal: the tone alone, once the carrier has stopped.
  const test::child_outcome plain = replay(recording, 1, [](int carrier, int tone) {
    float loudest = 0.0f;
    if (!test::wait_until(
            [&] {
              loudest = std::max(loudest, spectrum_near(carrier));
              return loudest > 0.0f && spectrum_near(carrier) < loudest / 1e4f;
            },
            60))
      return failed("the carrier stops");
    test::child_say("tone " + std::to_string(spectrum_at(tone)) + "\n");
    return 0;
  });
  ASSERT_EQ(plain.exit_status, 0) << plain.output;
  const double tone_alone = reported(plain.output, "tone");
  ASSERT_GT(tone_alone, 0.0) << plain.output;

  const test::child_outcome out = replay(recording, 2, [](int carrier, int tone) {
    float loudest = 0.0f;
    auto watch = [&] { loudest = std::max(loudest, spectrum_near(carrier)); };
    auto captured = [&] {
      watch();
      if (spur_count < 1) return false;
      const int loc = shared_load(spur_loc[0]);
      return loc + 2 >= carrier - 1 && loc + 3 <= carrier + 1;
    };
    if (!test::wait_until(captured, 30)) return failed("the carrier captured");
    // Removed from the wide spectrum, which then settles.
    float last = 0.0f;
    int steady = 0;
    if (!test::wait_until(
            [&] {
              watch();
              const float now = spectrum_near(carrier);
              steady = now < loudest / 100.0f && now > 0.8f * last ? steady + 1 : 0;
              last = now;
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              return spur_count >= 1 && steady >= 25;
            },
            GAP_START))
      return failed("the carrier's bins 20 dB down and steady");
    test::child_say("loudest " + std::to_string(loudest) + "\nremoved " +
                    std::to_string(spectrum_near(carrier)) + "\ntone " +
                    std::to_string(spectrum_at(tone)) + "\n");
    // The carrier stops: the spur is lost and deleted.
    if (!test::wait_until([&] { return spur_count == 0; }, 60)) return failed("the spur dropped");
    // The carrier returns: captured again.
    if (!test::wait_until([&] { return spectrum_near(carrier) > loudest / 100.0f; }, 60))
      return failed("the carrier back");
    if (!test::wait_until(captured, 30)) return failed("the carrier captured again");
    return 0;
  });
  ASSERT_EQ(out.exit_status, 0) << out.output;
  const double loudest = reported(out.output, "loudest"), removed = reported(out.output, "removed");
  EXPECT_GT(10.0 * std::log10(loudest / removed), 20.0) << out.output;
  EXPECT_NEAR(10.0 * std::log10(reported(out.output, "tone") / tone_alone), 0.0, 1.0)
      << out.output << " alone " << tone_alone;
}

}  // namespace
}  // namespace ombrix
