// The main menu in scripted sessions: its texts for the input set-ups, key W
// with the bytes of "par_userint", the set-up keys and what they keep, the
// emergency light, and the end of the driver thread.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "params/params.h"
#include "frame/frame.h"
#include "tx/tx.h"
#include "tests/support/audio.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/session.h"
#include "tests/support/child.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

using test::run_session;
using test::session;

std::string at(int column, const std::string &text) { return std::string(column, ' ') + text; }
std::string two(const std::string &left, const std::string &right) {
  return left + std::string(30 - left.size(), ' ') + right;
}

// Rows 0 to 26 of the main menu as the script sees it.
std::string menu_rows(const ui_record &u) {
  return run_session(
      [](session &s) {
        for (int r = 0; r <= 26; r++) s.say(s.row(r));
      },
      u);
}

std::string lines(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &l : v) s += l + "\n";
  return s + "driver ended\n";
}

TEST(MainMenu, ShowsTheModesAndEveryKeyForSoundCardInput) {
  const std::vector<std::string> expected = {
      at(14, "Ombrix-02.45"),
      "",
      two("A=Weak signal CW", "1=Process first file named in 'adfile'"),
      two("B=Normal CW", "2=Process first file named in 'adwav'"),
      two("C=Meteor scatter CW", "3=Select file from 'adfile'"),
      two("D=SSB", "4=Select file from 'adwav'"),
      two("E=FM", "5=File converter .raw to .wav"),
      two("F=AM", "R=Toggle network input"),
      two("G=QRSS CW", "T=Toggle network output"),
      "H=TX TEST",
      "I=SOUNDCARD TEST MODE",
      "J=ANALOG HARDWARE TUNE",
      "",
      "",
      "M=Init moon tracking and EME database",
      "N=Network set up",
      "S=Global parms set up",
      "U=A/D and D/A set up for RX",
      "V=TX mode set up",
      "W=Save current parameters in par_userint",
      "Z=Hardware interface test",
      "F1=Show keyboard commands",
      "F9=Emergency light",
      "ESC=Quit program",
      "",
      "",
      ""};
  EXPECT_EQ(menu_rows(session::default_ui()), lines(expected));
}

TEST(MainMenu, HeaderNamesTheNetworkInputAndTheUsbReceiver) {
  struct header_case {
    int32_t network_flag, device;
    std::string row0;
  } cases[] = {
      {0, 10000, at(14, "Ombrix-02.45") + std::string(7, ' ') + "SDR-14"},
      {0, 10001, at(14, "Ombrix-02.45") + std::string(7, ' ') + "SDR-IQ"},
      {0, 10002, at(14, "Ombrix-02.45")},
      {0x10000, 10000, at(14, "Ombrix-02.45   NETWORK RX INPUT RAW16")},
      {0x80000, 0, at(14, "Ombrix-02.45   NETWORK RX INPUT FFT1")},
      {0x30000, 0, at(14, "Ombrix-02.45   NETWORK RX INPUT ERROR")},
      {0x0008, 0, "NETSEND       Ombrix-02.45"},
  };
  for (const auto &c : cases) {
    ui_record u = session::default_ui();
    u.network_flag = c.network_flag;
    u.rx_ad_device_no = c.device;
    const std::string out = run_session([](session &s) { s.say(s.row(0)); }, u);
    EXPECT_EQ(out, c.row0 + "\ndriver ended\n") << c.network_flag << " " << c.device;
  }
}

TEST(MainMenu, WithNetworkInputTheRecordingsAndTheHardwareTestAreNotOffered) {
  ui_record u = session::default_ui();
  u.network_flag = 0x20000;
  const std::string out = menu_rows(u);
  EXPECT_EQ(out.find("1=Process"), std::string::npos) << out;
  EXPECT_EQ(out.find("Z=Hardware"), std::string::npos) << out;
  // The lines below move up by one: ESC on row 22.
  EXPECT_NE(out.find("F9=Emergency light\nESC=Quit program\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nE=FM\n" + two("F=AM", "R=Toggle network input")), std::string::npos) << out;
}

// Key W writes "par_userint" byte for byte and lists the values; the key
// after it acts at once: A starts mode A without the menu drawn again.
TEST(MainMenu, KeyWSavesParUserintAndTheNextKeyActsAtOnce) {
  ui_record u = session::default_ui();
  u.rx_ad_speed = 48000;
  u.parport = 888;
  u.parport_read_pin = 10;
  u.tx_pilot_microsec = 500;
  u.check = 0;  // the writer sets the check value
  const std::string out = run_session(
      [](session &s) {
        s.key('w');
        s.say(s.wait_still_screen("User interface setup saved") ? "saved shown" : "no saved line");
        s.say(s.row(24));
        s.say(s.row(58));
        s.say(test::read_file("par_userint"));
        s.key('a');
        s.say(test::wait_started(THREAD_USER_COMMAND) ? "a run" : "no run");
        s.key('x');
        s.say(s.wait_row(3, "B = Back to Weak signal CW without change") ? "of mode A" : "?");
      },
      u);
  std::string file;
  char line[160];
  ui_record saved = u;
  saved.check = UI_CHECK;
  for (int i = 0; i < UI_SIZE; i++) {
    std::snprintf(line, sizeof line, "%s [%d]\n", ui_keys[i], ui_slot(saved, i));
    file += line;
  }
  file += test::PARFILE_TRAILER;
  const std::string expected = "saved shown\n" +
                               two("User interface setup saved", "").substr(0, 29) +
                               "vga mode [12]\n" + at(29, "Tx pilot microsec. [500]") + "\n" +
                               file + "\na run\nof mode A\ndriver ended\n";
  EXPECT_EQ(out, expected);
}

// Key V without usable TX sound settings goes to the TX output's sound-card
// set-up (here on an audio system without devices: it says so and
// returns); the menu afterwards keeps what the screen changed and asks for
// it to be saved.
TEST(MainMenu, TheTxSetupKeyKeepsItsChanges) {
  const char *driver = getenv("SDL_AUDIODRIVER");
  const std::string saved_driver = driver != nullptr ? driver : "";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  const std::string out = run_session([](session &s) {
    s.key('v');
    s.say(s.wait_row(2, "     No soundcard detected (while rx active).") ? "screen" : "no screen: " + s.row(2));
    s.key(' ');
    s.say(s.wait_text("ESC=Quit program") == 23 ? "menu" : "no menu");
    s.say(s.wait_row(25, "PARAMETERS NOT SAVED Press W to save", 0.3) ? "not saved" : "saved");
  });
  EXPECT_EQ(out, "screen\nmenu\nnot saved\ndriver ended\n");
  if (driver != nullptr)
    setenv("SDL_AUDIODRIVER", saved_driver.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
}

// A session with the TX settings in "par_userint" (a microphone at 48 kHz,
// the TX output at da_speed) on the TX pair of SDL's disk driver, the
// microphone silent, and the real body of the TX input thread.
std::string tx_session(const std::function<void(session &)> &script, int32_t da_speed) {
  test::temp_dir audio_dir;
  test::write_file(audio_dir.file("mic.raw"), std::string(48000 * 2 * 30, '\0'));
  test::disk_audio audio(audio_dir.file("card.raw"), audio_dir.file("played.raw"));
  setenv("OMBRIX_TX_DISKAUDIOFILEIN", audio_dir.file("mic.raw").c_str(), 1);
  setenv("OMBRIX_TX_DISKAUDIOFILE", audio_dir.file("tx.raw").c_str(), 1);
  ui_record u = session::default_ui();
  u.tx_ad_device_no = 0, u.tx_da_device_no = 0;
  u.tx_ad_speed = 48000, u.tx_da_speed = da_speed;
  u.tx_ad_channels = 1, u.tx_da_channels = 2;
  u.tx_ad_bytes = 2, u.tx_da_bytes = 2;
  test::session_options options;
  options.real_tx_input = true;
  const std::string out = run_session(script, u, options);
  unsetenv("OMBRIX_TX_DISKAUDIOFILEIN");
  unsetenv("OMBRIX_TX_DISKAUDIOFILE");
  return out;
}

// Key V, then C: the speech-processor screen starts the TX input thread
// alone with semaphore 6, stops it for a command key's entry and starts it
// again, and on X leaves no thread, semaphore 6 or microphone behind (the
// TX pair on SDL's disk driver, the microphone silent).
TEST(MainMenu, TheSpeechProcessorScreenStartsAndStopsTheTxInputAlone) {
  const std::string out = tx_session(
      [](session &s) {
        s.key('v');
        s.say(s.wait_row(7, "C=Speech processor setup.") ? "choice" : "no choice: " + s.row(7));
        s.key('c');
        s.say(s.wait_row(11, "MUTED", 10.0) ? "live" : "not live: " + s.row(11));
        s.say(semaphores[SEM_MICROPHONE].load() != nullptr ? "semaphore 6" : "no semaphore 6");
        s.key('l');
        s.say(s.wait_row(21, "Low:") ? "entry" : "no entry");
        s.say(thread_request[THREAD_TX_INPUT] == THRQ_NONE && semaphores[SEM_MICROPHONE].load() == nullptr
                  ? "stopped for the entry"
                  : "running in the entry");
        s.keys("300\n");
        s.say(s.wait_row(5, "Low 281 Hz") ? "new value" : "old value: " + s.row(5));
        s.say(test::wait_started(THREAD_TX_INPUT, 2) ? "started again" : "not started again");
        s.key('x');
        s.say(s.wait_text("ESC=Quit program") >= 0 ? "menu" : "no menu");
        s.say(test::take_thread_orders());
        bool none = true;
        for (int n = 0; n < THREAD_MAX; n++) none = none && thread_request[n] == THRQ_NONE;
        s.say(none && semaphores[SEM_MICROPHONE].load() == nullptr && tx_input_fd == -1 &&
                      txmem_block == nullptr
                  ? "nothing left"
                  : "left behind");
      },
      48000);
  EXPECT_EQ(out,
            "choice\nlive\nsemaphore 6\nentry\nstopped for the entry\nnew value\nstarted again\n"
            "menu\nstart 7 7 | stop 7 7\nnothing left\ndriver ended\n");
}

// Rates and a passband the SSB chain cannot serve (a processor file the
// screen's own entries would have refused): the speech-processor screen
// says why instead of waiting for microphone blocks that never come, and
// its keys still work.
TEST(MainMenu, TheSpeechProcessorScreenSaysWhyTheChainCannotRun) {
  const std::string out = tx_session(
      [](session &s) {
        test::write_file("par_ssbproc00",
                         std::string("Lowest freq [200]\nHighest freq [8000]\nSlope [0]\nBass [0]\n"
                                     "Treble [0]\nMic gain [40]\nMic out gain [40]\nMic AGC time [50]\n"
                                     "Mic F threshold [20]\nMic T threshold [0]\nRF1 gain [10]\n"
                                     "Level dB [0]\nCheck [5300125]\n") +
                             test::PARFILE_TRAILER);
        s.key('v');
        s.say(s.wait_row(7, "C=Speech processor setup.") ? "choice" : "no choice: " + s.row(7));
        s.key('c');
        s.say(s.wait_row(23, "The TX output speed is too low for this microphone speed and passband.")
                  ? "why"
                  : "no reason: " + s.row(23));
        s.key('q');
        s.say(s.wait_row(3, "Thresholds:  F=20 dB   T=0 dB") ? "page" : "no page: " + s.row(3));
        s.key('x');
        s.say(s.wait_text("ESC=Quit program") >= 0 ? "menu" : "no menu");
        s.say(test::take_thread_orders());
      },
      24000);
  EXPECT_EQ(out, "choice\nwhy\npage\nmenu\nstart 7 7 | stop 7 7\ndriver ended\n");
}

// A mode key without an input device set up runs the sound-card set-up
// (here on an audio system without devices: the set-up says so and returns;
// with network input it asks for the output device only).
TEST(MainMenu, ModeKeyWithoutInputDeviceRunsTheSoundCardSetup) {
  struct device_case {
    int32_t rx_input_mode, rx_max_da_channels, network_flag;
    const char *screen;
  } cases[] = {{-1, 2, 0, "No soundcard detected."},
               {0, 0, 0, "No soundcard detected."},
               {0, 0, 0x10000, "No output device detected"}};
  const char *driver = getenv("SDL_AUDIODRIVER");
  const std::string saved_driver = driver != nullptr ? driver : "";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  for (const auto &c : cases) {
    ui_record u = session::default_ui();
    u.rx_input_mode = c.rx_input_mode;
    u.rx_max_da_channels = c.rx_max_da_channels;
    u.network_flag = c.network_flag;
    const std::string out = run_session(
        [&c](session &s) {
          s.key('b');
          s.say(s.wait_row(2, std::string("     ") + c.screen) ? "sound-card set-up" : "no set-up");
          s.key(' ');
          s.wait_text("ESC=Quit program");
          s.say(test::take_thread_orders());
        },
        u);
    EXPECT_EQ(out, "sound-card set-up\nstart | stop\ndriver ended\n") << c.rx_input_mode;
  }
  if (driver != nullptr)
    setenv("SDL_AUDIODRIVER", saved_driver.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
}

TEST(MainMenu, F1ShowsTheKeyHelpAndReturnsToTheMenu) {
  const std::string out = run_session([](session &s) {
    test::write_file("help.omb", test::read_file(OMBRIX_SOURCE_DIR "/data/help.omb"));
    s.key(KEY_F1);
    s.say(s.wait_text("Main menu:  A to J  start a mode") >= 0 ? "help" : "no help: " + s.row(0));
    s.key(' ');
    s.say(s.wait_row(23, "ESC=Quit program") ? "menu" : "no menu");
  });
  EXPECT_EQ(out, "help\nmenu\ndriver ended\n");
}

TEST(MainMenu, EmergencyLightFillsTheScreenUntilAKey) {
  const std::string out = run_session([](session &s) {
    s.key(KEY_F9);
    for (int i = 0; i < 1000 && test::screen_pixel(400, 300) != 15; i++) sleep_us(2000);
    s.say("corners " + std::to_string(test::screen_pixel(0, 0)) + " " +
          std::to_string(test::screen_pixel(screen_width - 1, screen_height - 1)));
    s.key(' ');
    s.say(s.wait_row(23, "ESC=Quit program") ? "menu" : "no menu");
  });
  EXPECT_EQ(out, "corners 15 15\nmenu\ndriver ended\n");
}

TEST(MainMenu, OtherKeysDoNothingAndTheEndOfTheProgramEndsTheMenu) {
  const std::string out = run_session([](session &s) {
    s.keys("kq*");
    s.key(KEY_F4);
    // The menu, still there once its drawing has settled (each key may
    // draw it again, and a loaded machine draws late).
    s.wait_still_screen("ESC=Quit program");
    s.say(s.row(23));
    s.say(test::take_thread_orders());
  });
  EXPECT_EQ(out, "ESC=Quit program\nstart | stop\ndriver ended\n");
}

}  // namespace
}  // namespace ombrix
