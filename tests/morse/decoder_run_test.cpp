// The decoder in a run of real threads on CW keyed with standard timing by
// the recording generator, in noise: at 12, 20 and 30 WPM (each with a
// baseband filter that puts its dot rate inside the keying-speed search) and
// at a high and a moderate signal-to-noise ratio the dot length comes out
// within 5 % of the keyed one, every dash and dot found lies within half a
// dot of a keyed one, and at the high ratio the element array reads as the
// sent words. A sweep of the signal-to-noise ratio at 20 WPM holds the
// character error rate of each level to what the decoder reaches. Noise
// alone gives only rejected estimates and no element. A click on the
// signal again starts a new pass; without one the decoder stays idle. Each
// run is a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/morse/morse_run.h"

namespace ombrix {
namespace {

constexpr const char *SENT = "CQ CQ DE TEST";
constexpr double SIGNAL_DBFS = -30.0;

struct cw_case {
  const char *name;
  double wpm;
  float flat_hz, curved_hz, fft3_bandwidth;
  double noise_dbfs;  // RMS per component at 48 kHz; the filter passes some 20 Hz of it
  bool high;
  double signal_dbfs = SIGNAL_DBFS;  // the carrier's peak level
  double pass_seconds = 120.0;       // the longest wait for a pass to end
};

// What a child reports of a finished pass.
struct pass_report {
  bool made = false, finished = false, audio = true;
  double rate = 0.0, dot = 0.0;
  int size = 0;
  std::vector<cw_element> elements;
  std::string text;
  std::string raw;  // everything the child said
};

pass_report parse(const std::string &out) {
  pass_report r;
  std::istringstream in(out);
  std::string key;
  while (in >> key) {
    if (key == "made") r.made = true;
    else if (key == "no") r.audio = false;
    else if (key == "finished") r.finished = true;
    else if (key == "rate") in >> r.rate >> r.size >> r.dot;
    else if (key == "e") {
      cw_element e{};
      int type = 0, unk = 0;
      in >> type >> unk >> e.mid;
      e.type = static_cast<uint8_t>(type);
      e.unk = static_cast<uint8_t>(unk);
      r.elements.push_back(e);
    }
  }
  r.text = test::elements_as_text(r.elements.data(), static_cast<int>(r.elements.size()));
  return r;
}

// Seconds of a recording that holds whole repetitions of the text, so that
// the endless replay keeps its keying.
double recording_seconds(double wpm) {
  double period = 0.0;
  test::keyed_marks(SENT, period);
  const double one = period * 1.2 / wpm;
  return std::ceil(30.0 / one) * one;
}

// Runs one pass on the recording in a child and reports it; `script` runs
// after the pass finished (state 100), with the run still going.
pass_report run_pass(const cw_case &c, bool signal,
                     const std::function<void()> &script = nullptr) {
  const auto out = test::run_in_child(
      [&] {
        test::temp_dir dir;
        test::disk_audio audio(dir.file("in.raw"), dir.file("played.raw"));
        test::cw_run r(c.flat_hz, c.curved_hz, c.fft3_bandwidth);
        if (!r.made()) return 1;
        const auto words = test::make_cw_recording(dir.path, test::cw_run::tone_hz(), c.wpm, SENT,
                                                   signal ? c.signal_dbfs : -200.0, c.noise_dbfs,
                                                   recording_seconds(c.wpm));
        if (words.empty()) return 1;
        r.gen = test::input_generator(test::CW_RATE, true, 1, words);
        test::child_say("made\n");
        r.start();
        if (!test::cw_run::click_when_ready()) return 1;
        // As a user would: when the audio has not started after a while,
        // click the signal again.
        for (int k = 0; k < 2 && !test::wait_until([] { return da_state == 0; }, 30.0); k++)
          test::cw_run::click_tone();
        if (!test::wait_until([] { return da_state == 0; }, 20.0)) {
          char b[400];
          std::snprintf(b, sizeof b, "no audio start: state %d, restarts %d, total delay %f s, wanted %f s raw %f fft1 %f timf3 %f fft3 %f bb %f ratio %f out %f w %d daw %d\n",
                        da_state.load(), narrowband_restart_count.load(), static_cast<double>(delay_total.load()),
                        static_cast<double>(output_delay_target), static_cast<double>(delay_raw), static_cast<double>(delay_fft1), static_cast<double>(delay_timf3), static_cast<double>(delay_fft3), static_cast<double>(delay_baseband), static_cast<double>(resample_ratio), static_cast<double>(bb_out_pos), bb_write.load(), static_cast<int>(da_write.load()));
          test::child_say(b);
          r.stop();
          return 0;
        }
        const bool done = test::wait_until([] { return cw_state == 100; }, signal ? c.pass_seconds : 40.0);
        if (done) test::child_say("finished\n");
        if (done && script) script();
        // What the decoder kept, read once the threads have stopped.
        r.stop();
        char b[200];
        std::snprintf(b, sizeof b, "at end: state %d da %d restarts %d err %d\n", cw_state.load(),
                      da_state.load(), narrowband_restart_count.load(), internal_error_code.load());
        test::child_say(b);
        if (!done && !signal) {
          // Noise: every estimate so far was rejected and nothing is kept.
          std::snprintf(b, sizeof b, "noise state %d count %d\n", cw_state.load(), cw_count);
          test::child_say(b);
        }
        std::snprintf(b, sizeof b, "rate %f %d %f\n", static_cast<double>(cw_in.sampling_speed),
                      cw_in.size, static_cast<double>(cwbit_pts));
        test::child_say(b);
        for (int i = 0; i < cw_count; i++) {
          std::snprintf(b, sizeof b, "e %d %d %f\n", cw[i].type, cw[i].unk, static_cast<double>(cw[i].mid));
          test::child_say(b);
        }
        return 0;
      },
      180.0);
  pass_report p = parse(out.output);
  p.raw = out.output;
  return p;
}

// The audio must start: the narrow filter's plan makes the restart after
// the click shrink the baseband ring, whose read position must move into
// the new ring (from the old one the delay came out negative and the audio
// start waited in its filling state for ever).
#define REQUIRE_AUDIO(p) \
  ASSERT_TRUE((p).audio) << "the audio output did not start, the chain never ran: " << (p).raw

// Circular distance of t from u in a period.
double circular(double t, double u, double period) {
  double d = std::fmod(t - u, period);
  if (d < 0) d += period;
  return std::min(d, period - d);
}

// Every DASH and DOT within half a dot of a keyed dash or dot: the first
// dash is placed on the keyed dash that lets most marks fit, then every mark
// is held to that placing. Times in dot units.
::testing::AssertionResult marks_on_keyed_marks(const pass_report &p, double wpm) {
  double period = 0.0;
  const auto keyed = test::keyed_marks(SENT, period);
  const double dot_points = 1.2 / wpm * p.rate;
  int ref = -1;
  for (size_t i = 0; i < p.elements.size(); i++)
    if (p.elements[i].type == CW_DASH) {
      ref = static_cast<int>(i);
      break;
    }
  if (ref < 0) return ::testing::AssertionFailure() << "no dash";
  auto time_of = [&](const cw_element &e) {
    double d = e.mid - p.elements[ref].mid;
    if (d < -p.size / 2) d += p.size;
    if (d > p.size / 2) d -= p.size;
    return d / dot_points;
  };
  auto misfits = [&](double origin, std::string *what) {
    int bad = 0;
    for (const cw_element &e : p.elements) {
      if (e.type != CW_DASH && e.type != CW_DOT) continue;
      const double t = origin + time_of(e);
      double best = 1e9;
      for (const auto &k : keyed)
        if (k.dash == (e.type == CW_DASH)) best = std::min(best, circular(t, (k.start + k.end) / 2, period));
      if (best > 0.5) {
        bad++;
        if (what) *what += (e.type == CW_DASH ? " dash at " : " dot at ") + std::to_string(t) + " off by " + std::to_string(best);
      }
    }
    return bad;
  };
  double origin = 0.0;
  int fewest = 1 << 30;
  for (const auto &k : keyed)
    if (k.dash) {
      const int bad = misfits((k.start + k.end) / 2, nullptr);
      if (bad < fewest) fewest = bad, origin = (k.start + k.end) / 2;
    }
  std::string what;
  if (misfits(origin, &what) > 0) return ::testing::AssertionFailure() << "marks off their keyed places:" << what;
  return ::testing::AssertionSuccess();
}

class DecoderOnGeneratedCw : public ::testing::TestWithParam<cw_case> {};

TEST_P(DecoderOnGeneratedCw, DotLengthMarksAndText) {
  const cw_case &c = GetParam();
  const pass_report p = run_pass(c, true);
  ASSERT_TRUE(p.made);
  REQUIRE_AUDIO(p);
  ASSERT_TRUE(p.finished) << "the pass did not end" << p.raw.substr(0, 300);
  const double keyed_dot = 1.2 / c.wpm * p.rate;
  EXPECT_NEAR(p.dot, keyed_dot, 0.05 * keyed_dot);
  int dashes = 0;
  for (const cw_element &e : p.elements) dashes += e.type == CW_DASH;
  EXPECT_GE(dashes, 5);
  EXPECT_TRUE(marks_on_keyed_marks(p, c.wpm)) << p.text;
  // The words the guesses complete read as sent: after the first word (the
  // stretch may begin inside it) "CQ" stands whole.
  if (c.high) {
    std::istringstream words(p.text);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    bool cq = false;
    for (size_t i = 1; i < w.size(); i++) cq = cq || w[i] == "CQ";
    EXPECT_TRUE(cq) << p.text;
  }
  std::printf("[ %s ] %s\n", c.name, p.text.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, DecoderOnGeneratedCw,
    ::testing::Values(cw_case{"wpm12_high", 12, 5, 5, 0.7f, -25, true},
                      cw_case{"wpm12_moderate", 12, 5, 5, 0.7f, -15, false},
                      cw_case{"wpm20_high", 20, 8, 8, 1.5f, -25, true},
                      cw_case{"wpm20_moderate", 20, 8, 8, 1.5f, -15, false},
                      cw_case{"wpm30_high", 30, 12, 12, 1.5f, -25, true},
                      cw_case{"wpm30_moderate", 30, 12, 12, 1.5f, -15, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The character error rate of a decoded stretch: the fewest edits
// (characters replaced, left out or added) that turn it into a stretch of
// the sent text repeated, over the sent characters of that stretch. The
// blanks are left out on both sides (the word gaps are not counted), an
// unknown code counts as a wrong character.
struct error_rate {
  int errors = 0, sent = 0;
  double rate() const { return sent > 0 ? static_cast<double>(errors) / sent : 1.0; }
};
error_rate character_errors(const std::string &decoded_text) {
  std::string got, once;
  for (char c : decoded_text)
    if (c != ' ') got += c;
  for (const char *c = SENT; *c; c++)
    if (*c != ' ') once += *c;
  std::string ref;
  while (ref.size() < got.size() * 2 + 2 * once.size()) ref += once;
  const size_t n = got.size(), m = ref.size();
  // cost[j] and start[j]: the edits of the decoded prefix against the
  // reference ending at j, the stretch starting anywhere (free), with the
  // reference position where it starts.
  std::vector<int> cost(m + 1, 0), start(m + 1), next_cost(m + 1), next_start(m + 1);
  for (size_t j = 0; j <= m; j++) start[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; i++) {
    next_cost[0] = static_cast<int>(i);
    next_start[0] = 0;
    for (size_t j = 1; j <= m; j++) {
      int c = cost[j - 1] + (got[i - 1] == ref[j - 1] ? 0 : 1), st = start[j - 1];
      if (cost[j] + 1 < c) c = cost[j] + 1, st = start[j];
      if (next_cost[j - 1] + 1 < c) c = next_cost[j - 1] + 1, st = next_start[j - 1];
      next_cost[j] = c;
      next_start[j] = st;
    }
    std::swap(cost, next_cost);
    std::swap(start, next_start);
  }
  error_rate best{static_cast<int>(n), static_cast<int>(n)};
  if (n == 0) return {0, 0};
  for (size_t j = 1; j <= m; j++) {
    const int sent = static_cast<int>(j) - start[j];
    if (cost[j] < best.errors || (cost[j] == best.errors && sent > best.sent))
      best = {cost[j], std::max(sent, 1)};
  }
  return best;
}

TEST(CharacterErrors, TheErrorRateAgainstTheRepeatedText) {
  struct example {
    const char *decoded;
    int errors, sent;
  } const examples[] = {
      {"Q DE TEST CQ CQ DE", 0, 13},  // begins inside the repetition
      {"CQ CQ DE TEXT", 1, 10},       // one replaced
      {"CQ CQ DE TST", 1, 10},        // one left out
      {"CQ CQ DEE TEST", 1, 10},      // one added
      {"CQ #Q DE TEST", 1, 10},       // an unknown code
      {"", 0, 0},
  };
  for (const example &e : examples) {
    const error_rate r = character_errors(e.decoded);
    EXPECT_EQ(r.errors, e.errors) << e.decoded;
    EXPECT_EQ(r.sent, e.sent) << e.decoded;
  }
}

// One level of the sweep at 20 WPM: the carrier's peak level (the noise
// at -15 dBFS RMS per component at 48 kHz), the passes made (each a click
// on the signal), and what they must reach together: the highest character
// error rate and the fewest sent characters their stretches cover.
struct sweep_level {
  const char *name;
  double signal_dbfs;
  int passes;
  double highest_rate;
  int fewest_sent;
};
constexpr double SWEEP_NOISE_DBFS = -15.0;

// The carrier's power over the noise's in 2500 Hz (the complex noise has
// twice the power of one component, spread over 48 kHz).
double sn_in_2500_hz(double signal_dbfs) {
  return signal_dbfs - (SWEEP_NOISE_DBFS + 10.0 * std::log10(2.0 * 2500.0 / test::CW_RATE));
}

// A pass's text without its first and last words: the stretch may begin
// and end inside a character.
std::string inner_words(const std::string &text) {
  const size_t first = text.find(' '), last = text.rfind(' ');
  return first == std::string::npos || last == first ? std::string() : text.substr(first + 1, last - first - 1);
}

class DecoderSnSweep : public ::testing::TestWithParam<sweep_level> {};

TEST_P(DecoderSnSweep, CharacterErrorRateAtEachLevel) {
  const sweep_level &l = GetParam();
  cw_case c{l.name, 20, 8, 8, 1.5f, SWEEP_NOISE_DBFS, false};
  c.signal_dbfs = l.signal_dbfs;
  c.pass_seconds = 30.0;
  // The first passes' texts, each read while its pass has ended (the
  // decoder keeps its array then), then a click for the next one; the last
  // pass is read once the threads stopped.
  const pass_report p = run_pass(c, true, [&] {
    for (int k = 1; k < l.passes; k++) {
      test::child_say("pass:" + test::elements_as_text(cw, cw_count) + "\n");
      test::cw_run::click_tone();
      if (!test::wait_until([] { return da_state == 0; }, 30.0)) return;
      if (!test::wait_until([] { return cw_state < 99; }, 20.0)) return;
      if (!test::wait_until([] { return cw_state == 100; }, 30.0)) return;
    }
  });
  ASSERT_TRUE(p.made);
  REQUIRE_AUDIO(p);
  std::vector<std::string> passes;
  for (size_t at = p.raw.find("pass:"); at != std::string::npos; at = p.raw.find("pass:", at + 5))
    passes.push_back(p.raw.substr(at + 5, p.raw.find('\n', at) - at - 5));
  passes.push_back(p.text);
  error_rate all;
  std::string texts;
  for (const std::string &t : passes) {
    const error_rate r = character_errors(inner_words(t));
    all.errors += r.errors;
    all.sent += r.sent;
    texts += " [" + t + "]";
  }
  std::printf("[ sweep ] S/N %+.1f dB in 2500 Hz (carrier %g dBFS): %zu passes, %d of %d sent characters "
              "wrong, rate %.3f:%s\n",
              sn_in_2500_hz(l.signal_dbfs), l.signal_dbfs, passes.size(), all.errors, all.sent, all.rate(),
              texts.c_str());
  EXPECT_LE(all.rate(), l.highest_rate) << texts;
  EXPECT_GE(all.sent, l.fewest_sent) << texts;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, DecoderSnSweep,
    // Measured: -5.2 dB 0 of 4 characters wrong; -10.2 dB 6 of 14 (0.43);
    // -15.2 dB 9 of 15 (0.60, most marks there are noise read as T). Below
    // that, no pass ends within the wait.
    ::testing::Values(sweep_level{"sn_minus5", -30, 3, 0.25, 4}, sweep_level{"sn_minus10", -35, 3, 0.6, 8},
                      sweep_level{"sn_minus15", -40, 1, 0.8, 8}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecoderOnNoise, EveryEstimateIsRejectedAndNoElementIsKept) {
  const cw_case c{"noise", 20, 8, 8, 1.5f, -15, false};
  const pass_report p = run_pass(c, false);
  EXPECT_TRUE(p.made);
  REQUIRE_AUDIO(p);
  EXPECT_FALSE(p.finished);
  EXPECT_TRUE(p.elements.empty());
  // After the first estimate the state is 1 (further estimates) or 0 (after a reset).
  const bool rejected = p.raw.find("noise state 1 count 0") != std::string::npos ||
                        p.raw.find("noise state 0 count 0") != std::string::npos;
  EXPECT_TRUE(rejected) << p.raw;
}

TEST(DecoderRestart, AClickStartsANewPassAndWithoutOneTheDecoderStaysIdle) {
  const cw_case c{"restart", 20, 8, 8, 1.5f, -25, true};
  const pass_report p = run_pass(c, true, [&] {
    // Idle for a while: more estimate blocks pass, the state stays 100.
    // (In state 100 the block count only grows.)
    const int blocks = cw_block_count;
    const bool more = test::wait_until([&] { return cw_block_count >= blocks + 20; }, 60.0);
    test::child_say(std::string("idle ") + (more && cw_state == 100 ? "yes" : "no") + "\n");
    // The click remakes the baseband rings, which restarts the decoder.
    test::cw_run::click_tone();
    if (!test::wait_until([] { return da_state == 0; }, 60.0)) {
      test::child_say("no audio start\n");
      return;
    }
    const bool restarted = test::wait_until([] { return cw_state < 99; }, 30.0);
    const bool again = restarted && test::wait_until([] { return cw_state == 100; }, 120.0);
    test::child_say(std::string("again ") + (again ? "yes" : "no") + "\n");
  });
  REQUIRE_AUDIO(p);
  ASSERT_TRUE(p.finished);
  EXPECT_NE(p.raw.find("idle yes"), std::string::npos) << p.raw;
  EXPECT_NE(p.raw.find("again yes"), std::string::npos) << p.raw;
  EXPECT_GE(p.elements.size(), 5u);
}

}  // namespace
}  // namespace ombrix
