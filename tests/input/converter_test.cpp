// The RAW to WAV converter on recordings made by the generator of tools/:
// the WAV bytes against what the recording's samples give, the screen's
// account of it, and a write error that is reported as one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

using test::le16;
using test::le32;

// Runs raw_to_wav on generated recordings and checks the resulting WAV byte for byte against a
// file image built separately from the same samples. Each test makes a recording, queues the
// answers with keys before the converter asks for them, converts, and then compares wav_header
// plus the expected samples with the output and reads the messages off the screen. The expected
// data is padded with zeros to whole output blocks, so the sizes in the header count the padding
// too. The last test does its conversion in a child process, because it lowers a process-wide
// limit.
std::string wav_header(int channels, int rate, int bytes, int64_t data) {
  // The RIFF size leaves out its own 8 leading bytes, so it is the 44-byte header plus data minus
  // 8, or data + 36. The byte rate is multiplied in 64 bits.
  return "RIFF" + le32(data + 36) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
         le32(int64_t{rate} * channels * bytes) + le16(channels * bytes) + le16(8 * bytes) +
         "data" + le32(data);
}

// The 32-bit samples of a packed recording, unpacked here on their own.
std::vector<int32_t> unpacked(const std::string &packed) {
  // Nine bytes hold four 18-bit samples: four little-endian 16-bit high parts, then one byte with
  // two low bits for each. Bytes 34 12 with low bits 3 give 0x1234C000; the bottom 14 bits are
  // always zero. An incomplete last group is dropped.
  std::vector<int32_t> s;
  for (size_t g = 0; g + 9 <= packed.size(); g += 9) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(packed.data()) + g;
    for (int k = 0; k < 4; k++) {
      const uint32_t high = p[2 * k] | (p[2 * k + 1] << 8);
      s.push_back(static_cast<int32_t>((high << 16) | (((p[8] >> (2 * k)) & 3u) << 14)));
    }
  }
  return s;
}

class Converter : public test::input_fixture {
 protected:
  // Compares files without printing them whole.
  static ::testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    // When one string is a prefix of the other, the reported index is the shorter length.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return ::testing::AssertionFailure() << got.size() << " bytes, expected " << want.size()
                                         << "; first difference at byte " << i;
  }
  std::string converted(const std::string &name) {
    return test::read_file(std::string(DATA_DIRECTORY) + name + ".wav");
  }
};

TEST_F(Converter, SixteenBitIqWithTheDirectionFlagExchangesIAndQ) {
  ASSERT_EQ(test::make_recording("--rate 8000 --seconds 0.3 --iq --direction -1 "
                                 "--tone 440:-6 --noise -40 in16.raw"),
            0);
  const std::string samples = test::read_file("in16.raw").substr(41);
  ASSERT_EQ(samples.size(), 9600u);
  keys("in16.raw\nconv16\nx");
  raw_to_wav();
  // Blocks of 8192 bytes, the last one filled up with zeros.
  std::string data;
  // Each 4-byte frame is written with its second 16-bit word first. The 9600 bytes then need 6784
  // zeros to fill two blocks.
  for (size_t i = 0; i < samples.size(); i += 4) data += samples.substr(i + 2, 2) + samples.substr(i, 2);
  data += std::string(2 * 8192 - data.size(), '\0');
  EXPECT_TRUE(same_bytes(converted("conv16"), wav_header(2, 8000, 2, 16384) + data)) << screen();
  EXPECT_EQ(test::screen_row_text(0), "Input file in16.raw uses 16 bits per sample");
  EXPECT_EQ(test::screen_row_text(1), "The passband direction flag is set, I and Q will be exchanged");
  EXPECT_EQ(test::screen_row_text(7), " Conversion sucessful.");
  EXPECT_EQ(test::screen_row_text(9), " 16384 bytes written");
  EXPECT_EQ(file_state, 2);
  EXPECT_EQ(raw_file, nullptr);
  EXPECT_EQ(wav_output_state, 0);
}

TEST_F(Converter, ThirtyTwoBitInputWithHeadroomBecomesSixteenBitShiftedByTwo) {
  ASSERT_EQ(test::make_recording("--format raw32 --rate 8000 --seconds 0.1 --tone 1000:-14 in32.raw"), 0);
  const std::vector<int32_t> s = unpacked(test::read_file("in32.raw").substr(41));
  ASSERT_EQ(s.size(), 800u);
  keys("in32.raw\nconv32\nx");
  raw_to_wav();
  std::string data;
  // The unsigned multiplication drops the top bits without signed overflow: 0xF0000000 becomes
  // 0xC0000000, and its upper half 0xC000 is the 16-bit sample.
  for (int32_t v : s) data += le16(static_cast<int>(static_cast<uint32_t>(v) * 4u >> 16));
  data += std::string(4096 - data.size(), '\0');
  EXPECT_TRUE(same_bytes(converted("conv32"), wav_header(1, 8000, 2, 4096) + data)) << screen();
  EXPECT_TRUE(screen_has("Headroom to saturation is a factor 5")) << screen();
  EXPECT_TRUE(screen_has("The .WAV file will be written in 16 bit format (left shifted by 2)"));
  EXPECT_TRUE(screen_has("Conversion sucessful."));
}

TEST_F(Converter, ThirtyTwoBitInputAtFullScaleOffers24Bits) {
  ASSERT_EQ(test::make_recording("--format raw32 --rate 8000 --seconds 0.1 --tone 1000:0 in32.raw"), 0);
  const std::vector<int32_t> s = unpacked(test::read_file("in32.raw").substr(41));
  keys("in32.raw\nYconv24\nx");
  raw_to_wav();
  std::string data;
  // Dropping the lowest byte loses nothing, since unpacked samples have it zero.
  for (int32_t v : s) data += le32(v).substr(1, 3);
  data += std::string(6144 - data.size(), '\0');
  EXPECT_TRUE(same_bytes(converted("conv24"), wav_header(1, 8000, 3, 6144) + data)) << screen();
  EXPECT_TRUE(screen_has("The input file uses 18 significant bits")) << screen();
  EXPECT_TRUE(screen_has("Do you wish to use 24 bit .WAV format (Y/N)?"));
}

TEST_F(Converter, AWriteErrorIsReportedAndNotTakenForSuccess) {
  ASSERT_EQ(test::make_recording("--rate 8000 --seconds 1 --iq --tone 440:-6 big.raw"), 0);
  const test::child_outcome r = test::run_in_child([] {
    // Files of this process may not grow beyond 20000 bytes.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    keys("big.raw\nbig\nx");
    raw_to_wav();
    test::child_say(screen());
    return 0;
  });
  EXPECT_NE(r.output.find(" ERROR on write. File too big?"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Conversion sucessful."), std::string::npos) << r.output;
  // What was written has a header that tells its size.
  const std::string file = converted("big");
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(file.substr(40, 4), le32(static_cast<int64_t>(file.size()) - 44));
  // Only whole blocks may follow the 44-byte header: two give 16428 bytes, and a third would pass
  // the 20000 limit.
  EXPECT_EQ(file.size() % 8192, 44u);
}

}  // namespace
}  // namespace ombrix
