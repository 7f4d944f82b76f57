// The common parameter-file reader and writer.
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "params/params.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/child.h"

namespace ombrix {
namespace {

// Checks one parser at two levels, in memory and through real files, and then the writer whose
// output the reader must take back. The tests hand over an array of fields bound to the members of
// a record, and judge the call by its outcome, the index of the key it stopped at and what the
// record holds afterwards. Parsing stores values as it goes, so a refusal leaves the earlier keys
// set and the later ones at their defaults. The file tests add the size limit, the open mode and
// the trailer.
const std::string &TRAILER = test::PARFILE_TRAILER;

// A small record of every kind: two integers, a float and a double.
struct sample_record {
  // The defaults are negative numbers that no case expects as a parsed value, so a field that was
  // never written can be told from one that was.
  int32_t alpha = -111;
  int32_t beta = -222;
  float gamma = -3.0f;
  double delta = -4.0;
};

// The fields in f write into r of the same object. A copied sample_fields would still have fields
// aimed at the record of the original, so each test builds its own.
struct sample_fields {
  sample_record r;
  parfile_field f[4];
  sample_fields()
      : f{parfile_int("alpha", &r.alpha), parfile_int("beta (Hz)", &r.beta),
          parfile_float("gamma", &r.gamma), parfile_double("delta", &r.delta)} {}
};

const std::string GOOD = "alpha [1]\nbeta (Hz) [-2]\ngamma [0.5]\ndelta [0.25]\n";

struct parse_case {
  const char *name;
  std::string text;
  int outcome;
  // Index of the key where parsing stopped, counted from 0, or -1 when the text was accepted. With
  // "beta (hz)" on the second line it is 1.
  int key;
  sample_record expect;  // the record afterwards (starting from the defaults above)
};

TEST(ParseParfile, CasesTable) {
  const sample_record untouched;
  // The outcome at a stop depends on what is left: if only blanks and line feeds remain it is
  // PARFILE_END_OF_DATA, while a remainder such as "del" is PARFILE_REFUSED_AT_KEY. The search for
  // a bracket does not stop at a line end: in "alpha 1\nbeta (Hz) [-2]" alpha becomes -2, and the
  // next line, gamma, then stands where beta is due, which gives key 1.
  const parse_case cases[] = {
      {"full file with trailer", GOOD + TRAILER, PARFILE_ACCEPTED, -1, {1, -2, 0.5f, 0.25}},
      {"ends right after the last value", "alpha [1]\nbeta (Hz) [-2]\ngamma [0.5]\ndelta [0.25]",
       PARFILE_ACCEPTED, -1, {1, -2, 0.5f, 0.25}},
      {"blanks inside the bracket and a sign",
       "alpha [ 7]\nbeta (Hz) [  +8 ]\ngamma [ -1.5]\ndelta [ -2e3]\n", PARFILE_ACCEPTED, -1,
       {7, 8, -1.5f, -2000.0}},
      {"fraction in an integer field", "alpha [3.9]\nbeta (Hz) [-3.9]\ngamma [1]\ndelta [2]\n",
       PARFILE_ACCEPTED, -1, {3, -3, 1.0f, 2.0}},
      {"bracket without a number keeps the field",
       "alpha []\nbeta (Hz) [x]\ngamma [ ]\ndelta [.]\n", PARFILE_ACCEPTED, -1, untouched},
      {"indented keys and empty lines before them",
       "\n\n   alpha [1]\n\n\n  beta (Hz) [-2]\n gamma [0.5]\n\n    delta [0.25]\n",
       PARFILE_ACCEPTED, -1, {1, -2, 0.5f, 0.25}},
      {"text between key and bracket is ignored",
       "alpha is this [1]\nbeta (Hz)=[-2]\ngamma [0.5]\ndelta [0.25]\n", PARFILE_ACCEPTED, -1,
       {1, -2, 0.5f, 0.25}},
      {"a longer key with the same beginning is taken",
       "alphabet [1]\nbeta (Hz) [-2]\ngamma [0.5]\ndelta [0.25]\n", PARFILE_ACCEPTED, -1,
       {1, -2, 0.5f, 0.25}},
      {"CR LF line ends", "alpha [1]\r\nbeta (Hz) [-2]\r\ngamma [0.5]\r\ndelta [0.25]\r\n",
       PARFILE_ACCEPTED, -1, {1, -2, 0.5f, 0.25}},
      {"integers beyond 32 bits are held at the limits",
       "alpha [99999999999]\nbeta (Hz) [-99999999999]\ngamma [0.5]\ndelta [0.25]\n",
       PARFILE_ACCEPTED, -1, {INT32_MAX, INT32_MIN, 0.5f, 0.25}},
      {"misspelled key refuses at that key",
       "alpha [1]\nbeta (hz) [-2]\ngamma [0.5]\ndelta [0.25]\n", PARFILE_REFUSED_AT_KEY, 1,
       {1, untouched.beta, untouched.gamma, untouched.delta}},
      {"reordered lines refuse at the first one out of place",
       "alpha [1]\ngamma [0.5]\nbeta (Hz) [-2]\ndelta [0.25]\n", PARFILE_REFUSED_AT_KEY, 1,
       {1, untouched.beta, untouched.gamma, untouched.delta}},
      {"key missing at the end", "alpha [1]\nbeta (Hz) [-2]\n", PARFILE_END_OF_DATA, 2,
       {1, -2, untouched.gamma, untouched.delta}},
      {"empty data", "", PARFILE_END_OF_DATA, 0, untouched},
      {"only blanks and line feeds", "  \n \n\n ", PARFILE_END_OF_DATA, 0, untouched},
      {"bracket missing on the last line, nothing after",
       "alpha [1]\nbeta (Hz) [-2]\ngamma [0.5]\ndelta 0.25", PARFILE_REFUSED_AT_KEY, 3,
       {1, -2, 0.5f, untouched.delta}},
      {"last key cut short", "alpha [1]\nbeta (Hz) [-2]\ngamma [0.5]\ndel",
       PARFILE_REFUSED_AT_KEY, 3, {1, -2, 0.5f, untouched.delta}},
      {"a missing bracket takes the next line's bracket, then the key is out of place",
       "alpha 1\nbeta (Hz) [-2]\ngamma [0.5]\ndelta [0.25]\n", PARFILE_REFUSED_AT_KEY, 1,
       {-2, untouched.beta, untouched.gamma, untouched.delta}},
      {"carriage return opening a line refuses the key",
       "alpha [1]\r\n\r\nbeta (Hz) [-2]\r\ngamma [0.5]\r\ndelta [0.25]\r\n",
       PARFILE_REFUSED_AT_KEY, 1, {1, untouched.beta, untouched.gamma, untouched.delta}},
      {"tab before a key is not skipped", "alpha [1]\n\tbeta (Hz) [-2]\n",
       PARFILE_REFUSED_AT_KEY, 1, {1, untouched.beta, untouched.gamma, untouched.delta}},
  };
  for (const parse_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, since values stored by the previous one would hide a field
    // left untouched.
    sample_fields s;
    parfile_result r = parse_parfile(c.text.data(), static_cast<int>(c.text.size()), s.f, 4);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(s.r.alpha, c.expect.alpha);
    EXPECT_EQ(s.r.beta, c.expect.beta);
    // Exact comparison works here because the expected fractions, such as 0.5 and -1.5, have exact
    // binary forms.
    EXPECT_EQ(s.r.gamma, c.expect.gamma);
    EXPECT_EQ(s.r.delta, c.expect.delta);
  }
}

TEST(ParseParfile, NeverReadsPastTheDataEnd) {
  // The bytes after the given length hold a bracket and a number; a scan that
  // ran past the end would find them.
  const std::string text = "alpha [1]\nbeta (Hz) [-2]\ngamma [0.5]\ndelta [9]";
  // The cut falls at 43 bytes, just after "delta ". The last key is complete but its bracket lies
  // outside the given length, so the outcome is a refusal at key 3 and not the end of data.
  const int cut = static_cast<int>(text.find("[9]"));
  sample_fields s;
  parfile_result r = parse_parfile(text.data(), cut, s.f, 4);
  EXPECT_EQ(r.outcome, PARFILE_REFUSED_AT_KEY);
  EXPECT_EQ(r.key, 3);
  EXPECT_EQ(s.r.delta, -4.0);

  const std::string digits = "alpha [12345";
  sample_fields t;
  // The length also has to stop the number conversion: 9 bytes end after "12", although more
  // digits follow in memory. A field count of 1 keeps the other keys from being asked for.
  parse_parfile(digits.data(), 9, t.f, 1);  // "alpha [12"
  EXPECT_EQ(t.r.alpha, 12);
}

class ParfileFiles : public ::testing::Test {
 protected:
  test::temp_dir dir;
};

TEST_F(ParfileFiles, SizeLimitMissingFileAndLineEnds) {
  // 4094 bytes are read, 4095 are refused as too large.
  std::string text = GOOD + TRAILER;
  // The padding follows the last value, where the parser no longer looks. The text must be shorter
  // than 4094 bytes, or the unsigned subtraction would wrap to a huge count.
  const std::string at_limit = text + std::string(4094 - text.size(), 'x');
  const std::string too_large = at_limit + "x";
  ASSERT_EQ(at_limit.size(), 4094u);
  test::write_file(dir.file("limit"), at_limit);
  test::write_file(dir.file("large"), too_large);
  for (const char *mode : {"r", "rb"}) {
    SCOPED_TRACE(mode);
    sample_fields a, b, m;
    EXPECT_EQ(read_parfile(dir.file("limit").c_str(), mode, a.f, 4).outcome, PARFILE_ACCEPTED);
    EXPECT_EQ(a.r.delta, 0.25);
    parfile_result big = read_parfile(dir.file("large").c_str(), mode, b.f, 4);
    EXPECT_EQ(big.outcome, PARFILE_TOO_LARGE);
    // The file starts with a valid alpha line, so the default still being there shows that the
    // size is refused before any value is stored.
    EXPECT_EQ(b.r.alpha, -111);
    EXPECT_EQ(read_parfile(dir.file("none").c_str(), mode, m.f, 4).outcome, PARFILE_MISSING);
  }

  // An empty line added by hand to a CR LF file: text mode reads it, binary
  // mode sees the carriage return where the key should be.
  test::write_file(dir.file("crlf"),
                   "alpha [1]\r\n\r\nbeta (Hz) [-2]\r\ngamma [0.5]\r\ndelta [0.25]\r\n");
  // On POSIX systems fopen treats "r" and "rb" alike, so the differing results here have to come
  // from read_parfile acting on the mode itself.
  sample_fields text_mode, binary;
  EXPECT_EQ(read_parfile(dir.file("crlf").c_str(), "r", text_mode.f, 4).outcome,
            PARFILE_ACCEPTED);
  EXPECT_EQ(text_mode.r.delta, 0.25);
  parfile_result rb = read_parfile(dir.file("crlf").c_str(), "rb", binary.f, 4);
  EXPECT_EQ(rb.outcome, PARFILE_REFUSED_AT_KEY);
  EXPECT_EQ(rb.key, 1);
}

TEST_F(ParfileFiles, WrittenFileHasExactLinesAndTrailerAndReadsBack) {
  sample_record w{42, -7, 0.1f, 1234.5678901234567};
  parfile_field f[4] = {parfile_int("alpha", &w.alpha), parfile_int("beta (Hz)", &w.beta),
                        parfile_float("gamma", &w.gamma), parfile_double("delta", &w.delta)};
  std::FILE *file = std::fopen(dir.file("out").c_str(), "w");
  ASSERT_NE(file, nullptr);
  write_parfile_fields(file, f, 4);
  // There is no fclose in this test and the file is compared right below, so this call has to
  // bring the buffered bytes to the file as well as add the trailer.
  EXPECT_EQ(write_parfile_trailer(file), 0);

  char gamma[64], delta[80];
  // Fixes the number formats: 15 decimals for a float, 30 for a double. Both are fine enough for
  // the exact comparisons after reading back; for 0.1f the rounding error is below 1e-15, while
  // neighbouring floats lie about 7e-9 apart.
  std::snprintf(gamma, sizeof gamma, "%.15f", static_cast<double>(0.1f));
  std::snprintf(delta, sizeof delta, "%.30f", 1234.5678901234567);
  const std::string expected = std::string("alpha [42]\nbeta (Hz) [-7]\ngamma [") + gamma +
                               "]\ndelta [" + delta + "]\n" + TRAILER;
  EXPECT_EQ(test::read_file(dir.file("out")), expected);
  // Holds the expected text to a literal, so that it does not rest on snprintf alone.
  EXPECT_EQ(std::string(gamma), "0.100000001490116");

  sample_fields back;
  EXPECT_EQ(read_parfile(dir.file("out").c_str(), "r", back.f, 4).outcome, PARFILE_ACCEPTED);
  EXPECT_EQ(back.r.alpha, 42);
  EXPECT_EQ(back.r.beta, -7);
  EXPECT_EQ(back.r.gamma, 0.1f);
  EXPECT_EQ(back.r.delta, 1234.5678901234567);
}

TEST(WriteParfileTrailer, ReportsAFailedWrite) {
  // /dev/full takes the open but fails every write: the failure must not be
  // reported as success.
  std::FILE *file = std::fopen("/dev/full", "w");
  if (file == nullptr) GTEST_SKIP() << "/dev/full not available";
  sample_record w;
  parfile_field f[1] = {parfile_int("alpha", &w.alpha)};
  // One short line normally stays in the stdio buffer, so the device's error first appears when
  // the buffer is flushed. That is why the result of the trailer call is the one checked.
  write_parfile_fields(file, f, 1);
  EXPECT_EQ(write_parfile_trailer(file), EOF);
}

}  // namespace
}  // namespace ombrix
