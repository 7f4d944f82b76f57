// WAV files: files written by Python's wave module are opened from "adwav"
// and read by the replay into the ring's sample form; files this system
// writes are read back by Python's wave module; damaged files are refused
// with their error code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

using test::le16;
using test::le32;

// The test pattern of frame i, channel c, as the sample a file holds.
int32_t pattern(int width, int i, int c) {
  // The Python script in the replay test repeats these formulas, so a change here must be made
  // there too. One-byte samples are unsigned, the wider ones signed. The products pass the sample
  // range on purpose: with width 3, i = 100 and c = 1 give 20000021, which wraps to 3222805 and
  // becomes -5165803.
  switch (width) {
    case 1: return (i * 37 + c * 101) % 256;
    case 2: return (i * 1237 + c * 4001) % 65536 - 32768;
    default: return (i * 123457 + c * 7654321) % (1 << 24) - (1 << 23);
  }
}

// The same as the ring holds it: 16-bit words, or 32-bit words for 24 bits.
std::string ring_bytes(int width, int channels, int frames) {
  std::string s;
  // Channels alternate within a frame, the order in which the Python script writes them.
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++) {
      const int32_t v = pattern(width, i, c);
      // Unsigned 8-bit samples have their zero at 128 and are scaled to the 16-bit range: 0
      // becomes -32768, 128 becomes 0 and 255 becomes 32512.
      if (width == 1) s += le16((v - 128) * 256);
      if (width == 2) s += le16(v);
      // The 24 bits stand at the top of the 32-bit word, with the low byte zero; the lowest
      // sample, -8388608, becomes exactly -2147483648.
      if (width == 3) s += le32(static_cast<int64_t>(v) * 256);
    }
  return s;
}

class WavFiles : public test::input_fixture {
 protected:
  void SetUp() override {
    input_fixture::SetUp();
    wav_input = 1;
    // The output test looks for the "W" mark at a place counted from this right edge and this
    // upper border: x = 799 - 2 * text_width - 2, y = 100 + 2.
    wg.xleft = 0;
    wg.xright = 799;
    wg.ybottom = 500;
    wg.yborder = 100;
  }
  void list(const std::string &name) { test::write_file("adwav", name + "\n"); }
  // Everything the replay reads from the open recording, in blocks of 64 ring bytes.
  std::string replayed() {
    // This must agree with the size of the block and with the end test below.
    ad_read_bytes = 64;
    std::string all;
    std::vector<uint8_t> block(64);
    for (;;) {
      const int n = replay_read_block(block.data());
      all.append(reinterpret_cast<char *>(block.data()), static_cast<size_t>(n));
      // A short block marks the end of the recording, and only its n bytes are kept. A recording
      // of 202 ring bytes gives three full blocks and one of 10; one that is a multiple of 64
      // needs a further call that returns 0.
      if (n < 64) return all;
    }
  }
};

TEST_F(WavFiles, FilesOfPythonsWaveModuleReplayAsWritten) {
  for (int width = 1; width <= 3; width++) {
    for (int channels = 1; channels <= 2; channels++) {
      SCOPED_TRACE("width " + std::to_string(width) + " channels " + std::to_string(channels));
      const int frames = 101;  // the last block is short
      int status = 0;
      const std::string out = test::run_python(
          "import wave\n"
          "w, ch, n = " + std::to_string(width) + ", " + std::to_string(channels) + ", " +
          std::to_string(frames) + "\n"
          "def pattern(i, c):\n"
          "    if w == 1: return (i * 37 + c * 101) % 256\n"
          "    if w == 2: return (i * 1237 + c * 4001) % 65536 - 32768\n"
          "    return (i * 123457 + c * 7654321) % (1 << 24) - (1 << 23)\n"
          "data = bytearray()\n"
          "for i in range(n):\n"
          "    for c in range(ch):\n"
          "        v = pattern(i, c)\n"
          "        data += bytes([v]) if w == 1 else v.to_bytes(w, 'little', signed=True)\n"
          "f = wave.open('" + wd.file("in.wav") + "', 'wb')\n"
          "f.setnchannels(ch); f.setsampwidth(w); f.setframerate(11025)\n"
          "f.writeframes(bytes(data)); f.close()\n",
          &status);
      ASSERT_EQ(status, 0) << out;
      list("in.wav");
      ASSERT_EQ(open_adfile_recording(0), 0) << screen();
      EXPECT_EQ(file_state, 2);
      EXPECT_EQ(ui.rx_ad_channels, channels);
      EXPECT_EQ(ui.rx_ad_speed, 11025);
      // The expected mode depends on the sample width alone; the second channel shows only in
      // rx_ad_channels.
      EXPECT_EQ(ui.rx_input_mode, width == 1 ? 8 : width == 3 ? 9 : 0);
      EXPECT_EQ(fg.direction, 0);
      EXPECT_EQ(rx_direction, 0);
      EXPECT_EQ(raw_file_cal_flags, 0);
      EXPECT_EQ(replayed(), ring_bytes(width, channels, frames));
      close_recording();
      file_state = 0;
    }
  }
}

// A header with its fmt chunk of `fmt_length` bytes and the chunks between.
std::string wav_bytes(int channels, int rate, int width, const std::string &between,
                      const std::string &data, int fmt_length = 16) {
  // The fields in file order: format tag 1 (PCM), channels, frame rate, bytes per second, bytes
  // per frame, bits per sample.
  std::string fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * channels * width) +
                    le16(channels * width) + le16(8 * width);
  // Bytes beyond the 16 standard ones are zeros. fmt_length must be at least 16, or the count
  // turns into a huge unsigned number.
  fmt += std::string(static_cast<size_t>(fmt_length - 16), '\0');
  // RIFF chunks start at even offsets, and the length field leaves out the pad byte: a length of
  // 17 is followed by 18 bytes.
  std::string body = "WAVEfmt " + le32(fmt_length) + fmt + (fmt_length & 1 ? std::string(1, '\0') : "") +
                     between + "data" + le32(static_cast<int64_t>(data.size())) + data;
  // The RIFF size counts what follows its own field, so the file is 8 bytes longer than the size
  // says.
  return "RIFF" + le32(static_cast<int64_t>(body.size())) + body;
}

TEST_F(WavFiles, OtherChunksALongFmtChunkAndPadBytesAreSteppedOver) {
  const std::string data = le16(1000) + le16(-1000) + le16(32767) + le16(-32768);
  // A reader that skips only the 3 counted bytes would take the pad byte for the start of the next
  // chunk's name.
  const std::string odd_chunk = "LIST" + le32(3) + "abc" + std::string(1, '\0');
  const std::string cases[] = {
      wav_bytes(1, 8000, 2, "", data, 18),
      wav_bytes(1, 8000, 2, odd_chunk + "fact" + le32(4) + "1234", data),
      wav_bytes(1, 8000, 2, "", data, 17),  // odd fmt length with its pad byte
  };
  for (const std::string &bytes : cases) {
    test::write_file("in.wav", bytes);
    list("in.wav");
    ASSERT_EQ(open_adfile_recording(0), 0) << screen();
    EXPECT_EQ(replayed(), data);
    close_recording();
    file_state = 0;
  }
}

TEST_F(WavFiles, DamagedFilesAreRefusedWithTheirCode) {
  const std::string data = le16(1) + le16(2);
  // The bit count stays 16 in every case, so the sample width under test comes from align /
  // channels: 8 bytes for 2 channels make the 32-bit case, 6 bytes for 3 channels leave only the
  // channel count wrong.
  auto fmt = [](int tag, int channels, int rate, int align) {
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(16);
  };
  struct bad {
    const char *name;
    std::string bytes;
    int code;
  };
  // The cases follow the order of the header, each damaged at one point. The RIFF size of 100 fits
  // none of the files, yet later codes are expected, so it must not cause a refusal itself. The 12
  // bytes kept for code 9 end just before the alignment field. Without its pad byte the odd chunk
  // swallows the "d" of "data", so the next name and length are nonsense.
  const bad table[] = {
      {"not RIFF", "RIFX" + le32(100) + "WAVE", 1},
      {"short header", "RIFF" + le16(0), 2},
      {"not WAVE", "RIFF" + le32(100) + "AVI ", 2},
      {"no fmt chunk", "RIFF" + le32(100) + "WAVEdata", 3},
      {"fmt length missing", "RIFF" + le32(100) + "WAVEfmt ", 4},
      {"IEEE float", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(3, 1, 8000, 4), 5},
      {"3 channels", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(1, 3, 8000, 6), 6},
      {"rate 0", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(1, 1, 0, 2), 7},
      {"no block alignment", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(1, 1, 8000, 2).substr(0, 12), 9},
      {"32-bit samples", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(1, 2, 8000, 8), 10},
      {"fmt chunk of 10 bytes", "RIFF" + le32(100) + "WAVEfmt " + le32(10) + fmt(1, 1, 8000, 2) + "data" + le32(4) + data, 11},
      {"huge fmt length", "RIFF" + le32(100) + "WAVEfmt " + le32(0xFFFFFFF0LL) + fmt(1, 1, 8000, 2) + "data" + le32(4) + data, 11},
      {"huge chunk before data", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(1, 1, 8000, 2) + "LIST" + le32(0xFFFFFFFFLL) + "data" + le32(4) + data, 11},
      {"odd chunk without its pad byte", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(1, 1, 8000, 2) + "LIST" + le32(3) + "abc" + "data" + le32(4) + data, 11},
      {"no data chunk", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + fmt(1, 1, 8000, 2) + "LIST" + le32(2) + "ab", 12},
  };
  for (const bad &b : table) {
    SCOPED_TRACE(b.name);
    // A fresh screen for each case: row 3 must be empty unless the code is 5, so text left from an
    // earlier case would fail the test.
    test::test_frame(800, 600, 1);
    test::write_file("bad.wav", b.bytes);
    list("bad.wav");
    // The key is queued before the call because the refusal waits for one, and this thread cannot
    // press it later.
    keys("x");
    EXPECT_EQ(open_adfile_recording(0), 1);
    EXPECT_EQ(test::screen_row_text(4), "     Error in .wav file header [" + std::to_string(b.code) + "]");
    EXPECT_EQ(test::screen_row_text(5), "     bad.wav");
    EXPECT_EQ(test::screen_row_text(3),
              b.code == 5 ? "     Unknown WAVE format. (PCM only accepted)" : "");
    EXPECT_EQ(raw_file, nullptr);
    EXPECT_EQ(file_state, 0);
  }
  list("missing.wav");
  keys("x");
  EXPECT_EQ(open_adfile_recording(0), 1);
  EXPECT_EQ(test::screen_row_text(4), "     Can not open file");
}

TEST_F(WavFiles, OutputFilesAreReadByPythonsWaveModuleToTheSameSamples) {
  struct form {
    int channels, bytes;
  };
  // The 288 bytes written below are whole frames in each form: 72, 288, 96 and 48 frames.
  const form forms[] = {{2, 2}, {1, 1}, {1, 3}, {2, 3}};
  int n = 0;
  for (const form &f : forms) {
    SCOPED_TRACE(std::to_string(f.channels) + " x " + std::to_string(f.bytes));
    da_channels = f.channels;
    da_sample_bytes = f.bytes;
    genparm[DA_OUTPUT_SPEED] = 8000;
    const std::string name = "out" + std::to_string(n++);
    // The file name is queued first, since opening the output asks for it.
    keys(name + "\n");
    toggle_wav_output(0);
    ASSERT_EQ(wav_output_state, 1);
    EXPECT_EQ(test::screen_read_px(799 - 2 * text_width - 2, 102, 1), "W");
    const std::string path = wd.file(std::string(DATA_DIRECTORY) + name + ".wav");
    // While it is written the sizes are the placeholders.
    const std::string open_header = test::read_file(path);
    ASSERT_EQ(open_header.size(), 44u);
    // The RIFF size is the data size plus the 36 header bytes after its field: 2147483647 + 36.
    EXPECT_EQ(open_header.substr(4, 4), le32(2147483683LL));
    EXPECT_EQ(open_header.substr(40, 4), le32(2147483647));
    std::string data;
    for (int b = 0; b < 3; b++) {
      std::vector<uint8_t> buffer(96);
      // The cast wraps the values modulo 256, and the three buffers start at 0, 96 and 192, so a
      // lost or swapped buffer shows in the comparison.
      for (int i = 0; i < 96; i++) buffer[i] = static_cast<uint8_t>(b * 96 + i * 11);
      data.append(reinterpret_cast<char *>(buffer.data()), 96);
      write_wav_buffer(buffer.data(), 96);
    }
    toggle_wav_output(0);
    EXPECT_EQ(wav_output_state, 0);
    EXPECT_EQ(test::screen_read_px(799 - 2 * text_width - 2, 102, 1), " ");
    int status = 0;
    const std::string out = test::run_python(
        "import wave\n"
        "f = wave.open('" + path + "', 'rb')\n"
        "print(f.getnchannels(), f.getsampwidth(), f.getframerate(), f.getnframes())\n"
        "print(f.readframes(f.getnframes()).hex())\n",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::string hex;
    char h[3];
    // The unsigned type matters: a negative char would be widened to int and print more than two
    // hex digits.
    for (unsigned char c : data) {
      std::snprintf(h, sizeof h, "%02x", c);
      hex += h;
    }
    EXPECT_EQ(out, std::to_string(f.channels) + " " + std::to_string(f.bytes) + " 8000 " +
                       std::to_string(288 / (f.channels * f.bytes)) + "\n" + hex + "\n");
  }
}

TEST_F(WavFiles, OutputStopsBeforeABufferWouldPassTwoGigabytes) {
  da_channels = 1;
  da_sample_bytes = 2;
  keys("big\n");
  toggle_wav_output(0);
  ASSERT_EQ(wav_output_state, 1);
  std::vector<uint8_t> buffer(96, 3);
  write_wav_buffer(buffer.data(), 96);
  EXPECT_EQ(wav_data_bytes, 96);
  // The counter is moved by hand to save writing gigabytes. It stands at 2147483552, and 96 more
  // would make 2147483648, one above the largest signed 32-bit number; 95 would still fit.
  wav_data_bytes = 2147483647 - 95;
  write_wav_buffer(buffer.data(), 96);
  EXPECT_EQ(wav_output_state, 0);
  EXPECT_EQ(wav_file, nullptr);
  const std::string file = test::read_file(std::string(DATA_DIRECTORY) + "big.wav");
  // Only the first buffer is in the file: the one that would pass the limit is dropped whole, not
  // cut to fit.
  EXPECT_EQ(file.size(), 44u + 96u);
  // The size in the header comes from the counter, not from the file's real length, so it shows
  // the value set by hand.
  EXPECT_EQ(file.substr(40, 4), le32(2147483647 - 95));
}

TEST_F(WavFiles, OutputStillOpenWhenARunEndsIsCompletedAndClosed) {
  da_channels = 1;
  da_sample_bytes = 2;
  genparm[DA_OUTPUT_SPEED] = 8000;
  keys("atend\n");
  toggle_wav_output(0);
  ASSERT_EQ(wav_output_state, 1);
  std::vector<uint8_t> buffer(64, 5);
  write_wav_buffer(buffer.data(), 64);
  close_wav_output();  // what the driver does after the run's threads stopped
  EXPECT_EQ(wav_output_state, 0);
  EXPECT_EQ(wav_file, nullptr);
  const std::string file = test::read_file(std::string(DATA_DIRECTORY) + "atend.wav");
  // Closing must leave both the buffer and the rewritten header on the disk: 108 bytes in all.
  ASSERT_EQ(file.size(), 44u + 64u);
  EXPECT_EQ(file.substr(40, 4), le32(64));  // the real size, not the placeholder
  close_wav_output();  // nothing open: nothing happens
  EXPECT_EQ(wav_output_state, 0);
}

}  // namespace
}  // namespace ombrix
