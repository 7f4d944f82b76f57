// Raw recordings: the 18-bit packing against hand-computed bytes; a
// recording made with key S and the input hand-off, read back byte for byte
// and sample for sample; headers and calibration copies outside what the
// system writes refused; write errors; a close that meets a write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "calibration/calibration.h"
#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

using test::le32;

// Spells the words out as little-endian bytes, lowest byte first, so 0x12345678 becomes 78 56 34
// 12. The shifts make the result independent of the byte order of the machine running the test.
std::vector<uint8_t> bytes_of(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

TEST(RawPacking, FourSamplesInNineBytesAndBack) {
  struct group {
    std::initializer_list<uint32_t> samples;
    std::vector<uint8_t> packed;
    std::initializer_list<uint32_t> unpacked;
  };
  // The ninth packed byte holds bits 15..14 of the four samples, the first sample lowest. In the
  // first row these are 1, 3, 0 and 3, giving 1 + 12 + 0 + 192 = 0xCD; in the second 0, 0, 1 and
  // 3, giving 16 + 192 = 0xD0. Unpacking leaves the low 14 bits zero, so 0x12345678 comes back as
  // 0x12344000.
  const group table[] = {
      {{0x12345678u, 0xFFFFC000u, 0x80000000u, 0x7FFFFFFFu},
       {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0xCD},
       {0x12344000u, 0xFFFFC000u, 0x80000000u, 0x7FFFC000u}},
      {{0x00000000u, 0x00000001u, 0x00004000u, 0xFFFFFFFFu},
       {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xD0},
       {0x00000000u, 0x00000000u, 0x00004000u, 0xFFFFC000u}},
  };
  for (const group &g : table) {
    const std::vector<uint8_t> in = bytes_of(g.samples);
    // Left uninitialised on purpose of the comparison: the packer has to write all nine bytes
    // itself for the row to match.
    uint8_t packed[9];
    pack_raw18_block(in.data(), 4, packed);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 9), g.packed);
    uint8_t out[16];
    unpack_raw18_block(packed, 4, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), bytes_of(g.unpacked));
  }
}

// The packed form, computed here on its own: per group the upper halves,
// then bits 15..14 of each sample.
std::string pack_here(const std::vector<int32_t> &s) {
  std::string out;
  // Takes whole groups of four only; a shorter rest would be dropped. The 32-bit forms below give
  // 4 blocks of 16 samples, so 16 groups and 144 bytes, with no rest.
  for (size_t g = 0; g + 4 <= s.size(); g += 4) {
    int low = 0;
    for (int k = 0; k < 4; k++) {
      // Unsigned, so that the shifts of a negative sample bring in zeros and not copies of its
      // sign.
      const uint32_t u = static_cast<uint32_t>(s[g + k]);
      out += test::le16(static_cast<int>(u >> 16));
      low |= static_cast<int>((u >> 14) & 3) << (2 * k);
    }
    out += static_cast<char>(low);
  }
  return out;
}

// Puts the globals that the recorder reads into a known state and gives it a packing buffer. A
// test calls input() before it hands over blocks, since the block sizes and the buffer are set
// there.
class RawRecording : public test::input_fixture {
 protected:
  std::vector<uint8_t> packed_buffer;
  void SetUp() override {
    input_fixture::SetUp();
    run_mode = 0;
    ui.network_flag = 0;
    ad_level_monitor = 0;
    // The frequency and direction end up in the header of a recording; the byte comparison and the
    // replay check look for these same values.
    fg.freq = 14.0705;
    fg.direction = -1;
    wg.xleft = 0;
    wg.xright = 799;
    wg.ybottom = 500;
    wg.yborder = 100;
    timf1_bytes = 0;  // no ring: the hand-off releases nothing for the wideband thread
    interrupt_rate = 1e9f;
  }
  void TearDown() override {
    // The global points into a member of the fixture, which is destroyed after the test, so the
    // pointer is cleared before it can dangle.
    raw18_buf = nullptr;
    fft1_corr_state = 0;
    input_fixture::TearDown();
  }
  // Sets the input format as the recorder and the replay find it in ui, together with the block
  // sizes that follow from it. Bit 0 of the mode selects 32-bit words, which are stored packed.
  void input(int mode, int rf, int ad, int block_bytes) {
    ui.rx_input_mode = mode;
    ui.rx_rf_channels = rf;
    ui.rx_ad_channels = ad;
    ui.rx_ad_speed = 48000;
    ad_read_bytes = block_bytes;
    // Four 32-bit samples, 16 bytes, pack into 9, so a block of 64 bytes takes 36 in the file. The
    // multiplication comes first to keep the division exact for multiples of 16; 16-bit blocks are
    // stored at their full size.
    raw18_block_bytes = (mode & 1) != 0 ? block_bytes * 9 / 16 : block_bytes;
    packed_buffer.assign(static_cast<size_t>(block_bytes), 0);
    // Taken after the assign, which may move the vector's storage when the size grows.
    raw18_buf = packed_buffer.data();
  }
  // Reads the one character of the recording indicator, placed relative to the right edge 799 and
  // the border 100 given in SetUp: "S" while recording, a blank after the stop.
  std::string indicator() { return test::screen_read_px(799 - text_width - 2, 102, 1); }
};

TEST_F(RawRecording, KeySRecordsTheBlocksAndTheReplayReadsThemBack) {
  struct form {
    const char *name;
    int mode, rf, ad;
    int corr_state;  // bit 0 filter correction loaded, bit 1 I/Q correction
  };
  // Between them the rows cover both word sizes, real and I/Q input, one and two RF channels, and
  // a file with no copy, with the filter copy alone and with both copies.
  const form forms[] = {
      {"rec16", 0, 1, 1, 0},  // 16-bit real, no copies
      {"rec16iq", 4, 1, 2, 3},  // 16-bit I/Q with both copies
      {"rec32", 1, 1, 1, 1},  // 32-bit real with the filter copy
      {"rec32iq", 7, 2, 4, 0},  // 32-bit I/Q, two RF channels, no copies
  };
  for (const form &f : forms) {
    SCOPED_TRACE(f.name);
    const bool words32 = (f.mode & 1) != 0;
    input(f.mode, f.rf, f.ad, 64);
    fft1_corr_state = f.corr_state;
    const std::string filter = test::filter_block(4, f.rf, 48000, f.mode & 4);
    const std::string iq = test::iq_block(16, f.rf);
    // Both correction files are written for all the forms, even those whose corr_state is 0. What
    // goes into the recording must therefore depend on the loaded state, not on a file being
    // there.
    test::write_file("dsp_wcw_corr", filter);
    test::write_file("dsp_wcw_iqcorr", iq);
    // The name and Enter are queued before the call, because key S asks for the file name while
    // toggle_raw_recording runs.
    keys(std::string(f.name) + "\n");
    const double before = std::chrono::duration<double>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    toggle_raw_recording();
    ASSERT_EQ(file_state, 1);
    EXPECT_EQ(indicator(), "S");
    // Four blocks with values in every bit, the low 14 bits included.
    std::vector<int32_t> samples;
    std::string sample_bytes;
    for (int b = 0; b < 4; b++) {
      std::vector<uint8_t> block(64);
      for (int i = 0; i < 64 / (words32 ? 4 : 2); i++) {
        // The factor runs from 1 to 64 and the product wraps in unsigned arithmetic, which is well
        // defined and spreads the values over all 32 bits. The 16-bit values stay between -3217
        // and 0, well inside their type.
        const int32_t v = words32 ? static_cast<int32_t>(0x9E3779B9u * (b * 16 + i + 1))
                                  : static_cast<int16_t>(1000 * b - 7 * i - 3000);
        samples.push_back(v);
        if (words32)
          std::memcpy(block.data() + 4 * i, test::le32(v).data(), 4);
        else
          std::memcpy(block.data() + 2 * i, test::le16(v).data(), 2);
      }
      sample_bytes.append(reinterpret_cast<char *>(block.data()), block.size());
      // Goes through the input hand-off and not straight to the writer, so the test also covers
      // the decision to record and the packing.
      rx_input_block(block.data());
    }
    // The file must be closed before it is read below, or samples could still sit in the stdio
    // buffer.
    toggle_raw_recording();
    EXPECT_EQ(file_state, 0);
    EXPECT_EQ(raw_file, nullptr);
    EXPECT_EQ(indicator(), " ");

    // The file, byte for byte.
    const std::string path = std::string(DATA_DIRECTORY) + f.name + ".raw";
    const std::string file = test::read_file(path);
    ASSERT_GE(file.size(), 41u);
    double start;
    // The start time is the 8-byte double after the first four bytes. It is copied out because
    // offset 4 is not aligned for a double.
    std::memcpy(&start, file.data() + 4, 8);
    // A start time cut down to the whole second still passes.
    EXPECT_GE(start, before - 1.0);
    EXPECT_LE(start, before + 5.0);
    // The I/Q bit counts only for I/Q input, mode bit 4. The four forms give the flags 0, 3, 1 and
    // 0.
    const int flags = (f.corr_state & 1) | ((f.mode & 4) != 0 ? f.corr_state & 2 : 0);
    // The expected header takes the start time from the file itself, so that field is checked by
    // the range above and the remaining bytes exactly.
    std::string expected = test::raw_header_bytes(start, 14.0705, -1, f.mode, f.rf, f.ad, 48000, flags);
    if (flags & 1) expected += filter;
    if (flags & 2) expected += iq;
    expected += words32 ? pack_here(samples) : sample_bytes;
    EXPECT_EQ(file, expected);

    // Opened for the replay: the header goes into ui and fg, the copies are
    // passed over, and the blocks come back sample for sample.
    ui = {};
    // Values other than the recorded ones, so the checks below can pass only if opening restores
    // them from the header.
    fg.freq = 0;
    fg.direction = 1;
    ASSERT_EQ(open_raw_recording(path.c_str()), 0);
    EXPECT_EQ(file_state, 2);
    EXPECT_EQ(ui.rx_input_mode, f.mode);
    EXPECT_EQ(ui.rx_rf_channels, f.rf);
    EXPECT_EQ(ui.rx_ad_channels, f.ad);
    EXPECT_EQ(ui.rx_ad_speed, 48000);
    EXPECT_EQ(fg.freq, 14.0705);
    EXPECT_EQ(fg.direction, -1);
    EXPECT_EQ(rx_direction, -1);
    EXPECT_EQ(raw_file_start_time, start);
    EXPECT_EQ(raw_file_cal_flags, flags);
    // Opening leaves the position right after the 41-byte header, in front of the copies; passing
    // over them is the next call's work.
    EXPECT_EQ(ftello(raw_file), 41);
    // Differs from the 16 segments of the copy, so the check shows that skipping takes the count
    // from the file.
    iq_segments = 8;
    ASSERT_EQ(skip_raw_cal_blocks(), 1);
    if ((flags & 2) != 0) {
      EXPECT_EQ(iq_segments, 16);
    }
    std::vector<uint8_t> block(64);
    for (int b = 0; b < 4; b++) {
      ASSERT_EQ(replay_read_block(block.data()), 64);
      for (int i = 0; i < 64 / (words32 ? 4 : 2); i++) {
        // A 64-byte block holds 16 samples of 32 bits or 32 of 16 bits. The 32-bit ones lose their
        // low 14 bits in the file: the first, 0x9E3779B9, comes back as 0x9E374000. The 16-bit
        // ones return unchanged.
        const int32_t want = samples[b * (words32 ? 16 : 32) + i];
        if (words32)
          EXPECT_EQ(static_cast<int32_t>(get_le32(block.data() + 4 * i)), want & ~0x3FFF);
        else
          EXPECT_EQ(static_cast<int16_t>(get_le16(block.data() + 2 * i)), want);
      }
    }
    // After the last whole block the reader reports the end with 0 and does not start over.
    EXPECT_EQ(replay_read_block(block.data()), 0);
    close_recording();
    // The replay state 2 must not carry over to the next form, whose first toggle has to start a
    // recording.
    file_state = 0;
  }
}

TEST_F(RawRecording, EnterAloneRecordsNothing) {
  input(0, 1, 1, 64);
  keys("\n");
  toggle_raw_recording();
  EXPECT_EQ(file_state, 0);
  EXPECT_EQ(raw_file, nullptr);
  std::vector<uint8_t> block(64, 1);
  rx_input_block(block.data());
  // rmdir succeeds only on an empty directory, which makes it the check that no file was created,
  // neither by the prompt nor by the block handed over afterwards.
  EXPECT_EQ(rmdir(DATA_DIRECTORY), 0) << "the data directory holds a file";
}

TEST_F(RawRecording, AWriteErrorStopsTheRecordingAndSaysSo) {
  input(0, 1, 1, 64);
  std::vector<uint8_t> block(64, 7);
  // A write that fails at once.
  raw_file = std::fopen("/dev/full", "wb");
  ASSERT_NE(raw_file, nullptr);
  // Without a buffer the fwrite itself meets the full device, so the error shows during the block
  // and not at a later flush.
  std::setvbuf(raw_file, nullptr, _IONBF, 0);
  file_state = 1;
  rx_input_block(block.data());
  EXPECT_EQ(file_state, 0);
  EXPECT_EQ(raw_file, nullptr);
  EXPECT_TRUE(screen_has("RAW FILE WRITE ERROR. Recording stopped.")) << screen();
  // Data lost when the file is closed by key S.
  test::test_frame(800, 600, 1);
  raw_file = std::fopen("/dev/full", "wb");
  ASSERT_NE(raw_file, nullptr);
  file_state = 1;
  // This stream keeps its default buffer. The 64 bytes fit into it, so the write seems to succeed
  // and the state stays 1; the loss comes to light only when closing flushes them.
  rx_input_block(block.data());
  EXPECT_EQ(file_state, 1);
  toggle_raw_recording();
  EXPECT_EQ(file_state, 0);
  EXPECT_TRUE(screen_has("RAW FILE WRITE ERROR. Recording stopped.")) << screen();
}

// Runs the stop against a thread that writes without pause. Whichever gets there first, the file
// must end on a block boundary. Mode 0 stores blocks unpacked, so the boundary is a multiple of
// 4096.
TEST_F(RawRecording, AStopThatMeetsAWriteLeavesWholeBlocks) {
  input(0, 1, 1, 4096);
  for (int pass = 0; pass < 20; pass++) {
    // Opening with "wb" empties the file of the pass before, so a size above zero below means that
    // this pass has written. The unbuffered stream lets stat see the bytes at once.
    raw_file = std::fopen("race.raw", "wb");
    ASSERT_NE(raw_file, nullptr);
    std::setvbuf(raw_file, nullptr, _IONBF, 0);
    file_state = 1;
    std::atomic<bool> go{true};
    std::vector<uint8_t> block(4096, 0x5a);
    std::thread writer([&] {
      while (go) write_raw_block(block.data(), 4096);
    });
    // Stop while the writer is busy: once it has written something, however
    // loaded the machine is.
    for (int i = 0; i < 2000; i++) {
      struct stat now {};
      if (stat("race.raw", &now) == 0 && now.st_size > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The stop comes before go is cleared, so the writer goes on calling during and after it;
    // those late calls must find no file and do nothing. EXPECT and not ASSERT, since returning
    // here would destroy a thread not yet joined.
    EXPECT_EQ(stop_raw_recording(), 0);
    go = false;
    writer.join();
    EXPECT_EQ(raw_file, nullptr);
    struct stat st {};
    ASSERT_EQ(stat("race.raw", &st), 0);
    EXPECT_GT(st.st_size, 0);
    EXPECT_EQ(st.st_size % 4096, 0);
  }
}

// ---------------------------------------------------------------- refused files

class RawOpen : public test::input_fixture {};

TEST_F(RawOpen, HeadersAndCopiesOutsideWhatTheSystemWritesAreRefused) {
  using test::raw_header_bytes;
  const std::string good_filter = test::filter_block(4);
  std::string short_trailer = good_filter;
  short_trailer[short_trailer.size() - 4] ^= 1;  // trailer word 9 differs
  struct bad {
    const char *name;
    std::string bytes;
  };
  // A row is a whole file. Where a copy is the fault, the header before it announces that copy
  // through its flags, 1 for the filter and 2 for I/Q. Several copies claim far more data than
  // follows, such as 2^30 records with 64 bytes behind them, so the counts must be checked before
  // they are relied on.
  const bad table[] = {
      {"empty", ""},
      {"header cut short", raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 0).substr(0, 20)},
      {"old header cut short", le32(0) + le32(1) + le32(1)},
      {"direction 0", raw_header_bytes(0, 7, 0, 0, 1, 1, 48000, 0)},
      {"direction 2", raw_header_bytes(0, 7, 2, 0, 1, 1, 48000, 0)},
      {"start time NaN", raw_header_bytes(std::nan(""), 7, 1, 0, 1, 1, 48000, 0)},
      {"input mode 64", raw_header_bytes(0, 7, 1, 64, 1, 1, 48000, 0)},
      {"input mode negative", raw_header_bytes(0, 7, 1, -5, 1, 1, 48000, 0)},
      {"3 rf channels", raw_header_bytes(0, 7, 1, 2, 3, 3, 48000, 0)},
      {"4 rf channels", raw_header_bytes(0, 7, 1, 6, 4, 4, 48000, 0)},
      {"5 A/D channels", raw_header_bytes(0, 7, 1, 0, 1, 5, 48000, 0)},
      {"3 A/D channels with 2 rf", raw_header_bytes(0, 7, 1, 2, 2, 3, 48000, 0)},
      {"I/Q with 1 A/D channel", raw_header_bytes(0, 7, 1, 4, 1, 1, 48000, 0)},
      {"2 rf without the mode bit", raw_header_bytes(0, 7, 1, 0, 2, 2, 48000, 0)},
      {"A/D speed 0", raw_header_bytes(0, 7, 1, 0, 1, 1, 0, 0)},
      {"A/D speed negative", raw_header_bytes(0, 7, 1, 0, 1, 1, -48000, 0)},
      {"unknown calibration flag", raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 4)},
      {"I/Q copy for real input", raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 2) + test::iq_block(8)},
      {"old header, 5 A/D channels", le32(0) + le32(1) + le32(5) + le32(48000) + std::string(1, '\0')},
      {"filter copy missing", raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1)},
      {"filter copy of 2^30 records",
       raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) +
           test::cal_block({30, 1 << 30, 0, 0, 0, 48000, 1, 0, 0, 0}, 64)},
      {"filter size not 2^n", raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) +
                                  test::cal_block({4, 17, 0, 0, 0, 48000, 1, 0, 0, 0}, 17 * 12)},
      {"filter count beyond its size",
       raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) +
           test::cal_block({4, 16, 0, 0, 0, 48000, 1, 100000000, 0, 0}, 16 * 12)},
      {"filter copy of another rate",
       raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) + test::filter_block(4, 1, 96000)},
      {"filter copy of two rf channels",
       raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) + test::filter_block(4, 2)},
      {"filter mode 10", raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) +
                             test::cal_block({4, 16, 10, 0, 0, 48000, 1, 0, 0, 0}, 16 * 12)},
      {"filter trailer differs", raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) + short_trailer},
      {"filter data cut short",
       raw_header_bytes(0, 7, 1, 0, 1, 1, 48000, 1) + good_filter.substr(0, 100)},
      {"I/Q copy of 10^6 segments",
       raw_header_bytes(0, 7, 1, 4, 1, 2, 48000, 2) +
           test::cal_block({1000000, 4, 48000, 1, IQ_FILE_FORMAT, 0, 0, 0, 0, 0}, 32)},
      {"I/Q copy of another format",
       raw_header_bytes(0, 7, 1, 4, 1, 2, 48000, 2) +
           test::cal_block({8, 4, 48000, 1, 12345, 0, 0, 0, 0, 0}, 8 * 32)},
  };
  for (const bad &b : table) {
    SCOPED_TRACE(b.name);
    test::test_frame(800, 600, 1);
    test::write_file("bad.raw", b.bytes);
    // Queued ahead of the call, as nothing could press a key while it runs.
    keys("x");
    EXPECT_EQ(open_raw_recording("bad.raw"), 1);
    EXPECT_EQ(test::screen_row_text(4), "     Can not open file (Corrupted?)");
    EXPECT_EQ(test::screen_row_text(5), "     bad.raw");
    // A refusal leaves neither an open file nor a changed state, so the next attempt starts
    // afresh.
    EXPECT_EQ(raw_file, nullptr);
    EXPECT_EQ(file_state, 0);
  }
  keys("x");
  EXPECT_EQ(open_raw_recording("no such file.raw"), 1);
  EXPECT_TRUE(screen_has("Can not open file (Corrupted?)"));
}

TEST_F(RawOpen, OldFormAndCopiesThatFitAreAccepted) {
  // The old form: no time, frequency or direction.
  test::write_file("old.raw", le32(4) + le32(1) + le32(2) + le32(8000) + std::string(1, '\0') +
                                  std::string(64, '\1'));
  // A value that the old form cannot contain, to show that opening resets the frequency to 0
  // instead of keeping the last one.
  fg.freq = 9.0;
  ASSERT_EQ(open_raw_recording("old.raw"), 0);
  EXPECT_EQ(ui.rx_input_mode, 4);
  EXPECT_EQ(ui.rx_ad_speed, 8000);
  EXPECT_EQ(fg.freq, 0.0);
  EXPECT_EQ(fg.direction, 1);
  EXPECT_EQ(raw_file_start_time, 0.0);
  // The old header is four 4-byte words and one flag byte, 17 bytes, so the samples start here.
  EXPECT_EQ(ftello(raw_file), 17);
  close_recording();
  // A reduced filter copy (C records) and an I/Q copy of two RF channels.
  const std::string filter =
      test::cal_block({12, 4096, 3, 6, 0, 96000, 2, 100, 0, 0}, int64_t{100} * 5 * 4);
  // The filter copy before it has size 4096 = 2^12 but stores only 100 records of five 4-byte
  // words, 2000 bytes. Its length must come from the record count, or the I/Q copy would be looked
  // for in the wrong place.
  const std::string iq = test::iq_block(256, 2, 96000);
  test::write_file("both.raw", test::raw_header_bytes(12.5, 50.1, 1, 6, 2, 4, 96000, 3) + filter +
                                   iq + std::string(64, '\2'));
  ASSERT_EQ(open_raw_recording("both.raw"), 0);
  EXPECT_EQ(ftello(raw_file), 41);
  EXPECT_EQ(skip_raw_cal_blocks(), 1);
  // Exactly the first sample byte: an error in either length would shift the whole replay.
  EXPECT_EQ(ftello(raw_file), static_cast<off_t>(41 + filter.size() + iq.size()));
  EXPECT_EQ(iq_segments, 256);
}

// Calls the skip without opening the recording first, so the skip's own check of the copy is what
// refuses it. The file has no header; the copy starts at offset 0, where the skip begins to read.
TEST_F(RawOpen, SkipRefusesADamagedCopyOnTheScreen) {
  const std::string filter = test::filter_block(5);
  // Cuts off the last 8 bytes, so the copy ends inside its trailer with all the data before it
  // intact.
  test::write_file("cut.raw", filter.substr(0, filter.size() - 8));
  raw_file = std::fopen("cut.raw", "rb");
  ASSERT_NE(raw_file, nullptr);
  // Set by hand to the format the copy was made for, because no header was read; the missing end
  // is then the only thing that does not fit.
  ui.rx_input_mode = 0;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 1;
  ui.rx_ad_speed = 48000;
  raw_file_cal_flags = 1;
  EXPECT_EQ(skip_raw_cal_blocks(), 0);
  EXPECT_EQ(test::screen_row_text(7), " ERROR. File corrupted");
}

}  // namespace
}  // namespace ombrix
