// The decoder in a run of real threads on generated CW.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/morse/morse_run.h"

namespace ombrix {
namespace {

TEST(DecoderRun, Explore) {
  const auto out = test::run_in_child(
      [] {
        test::temp_dir dir;
        test::disk_audio audio(dir.file("in.raw"), dir.file("played.raw"));
        std::vector<int16_t> none;
        const char *e = std::getenv("CWP");
        float fl = 10, cu = 10, bw = 11; double wpm = 20;
        if (e) std::sscanf(e, "%f %f %f %lf", &fl, &cu, &bw, &wpm);
        test::cw_run r({0, 0}, fl, cu, bw);
        if (!r.made()) { test::child_say("not made\n"); return 1; }
        auto words = test::make_cw_recording(dir.path, test::cw_run::tone_hz(), wpm, "CQ CQ DE TEST", -30, -50, 20);
        r.gen = test::input_generator(test::CW_RATE, true, 1, words);
        r.start();
        test::cw_run::click_tone();
        int last = -1;
        const double t0 = now_seconds();
        while (now_seconds() - t0 < 25) {
          if (cw_state != last) {
            char b[256];
            std::snprintf(b, sizeof b, "fft3 %d t=%.1f state %d cwbit %.2f count %d N %d Nk %d ft %.2f dmax %.2f rate %.1f blocks %d/%d da %d\n",
                          fft3_size, now_seconds() - t0, cw_state, cwbit_pts, cw_count, cw_in.transform_size, cw_in.keying_size,
                          cw_in.filter_time, cw_in.dot_max, cw_in.sampling_speed, cw_block_count, cw_estimate_blocks, da_state.load());
            test::child_say(b);
            last = cw_state;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        test::child_say(test::elements_as_text(cw, cw_count) + "\n");
        r.stop();
        return 0;
      },
      60.0);
  std::printf("%s\n", out.output.c_str());
}

}  // namespace
}  // namespace ombrix
