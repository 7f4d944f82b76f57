// The ui record and its file "par_userint": reading at start-up with the
// check of every value, the first-run questions on the console or the
// graphics screen, and saving.
#include <cstdint>
#include <cstdlib>

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

const char *const ui_keys[UI_SIZE] = {
  "vga mode", "Screen width (%)", "Screen height (%)", "font scale", "mouse speed",
  "Max DMA rate", "Process priority", "Native ALSA", "Rx input mode", "Rx rf channels",
  "Rx ad channels", "Rx ad speed", "Rx ad device no", "Rx ad mode", "Rx da device no",
  "Rx min da speed", "Rx max da speed", "Rx max da channels", "Rx max da bytes",
  "Rx min da channels", "Rx min da bytes", "parport", "parport read pin", "network flag",
  "Tx ad speed", "Tx da speed", "Tx ad device no", "Tx da device no", "Tx da channels",
  "Tx ad channels", "Tx da bytes", "Tx ad bytes", "Tx enable", "Tx pilot tone dB",
  "Tx pilot microsec.", "check"};

ui_record ui = {};
ui_record ui_saved = {};
int ui_not_saved = 0;

static_assert(sizeof(ui_record) == UI_SIZE * sizeof(int32_t));

namespace {

void ui_fields(ui_record &record, parfile_field (&fields)[UI_SIZE]) {
  for (int k = 0; k < UI_SIZE; ++k) fields[k] = parfile_int(ui_keys[k], &ui_slot(record, k));
}

// Console answers: one line of standard input, of which the first 7
// characters are used; the rest of the line is consumed so that it cannot
// answer the next question. False at the end of the input.
constexpr int CONSOLE_ANSWER_CHARS = 7;
bool read_console_line(char (&text)[CONSOLE_ANSWER_CHARS + 1]) {
  std::fflush(stdout);
  int used = 0;
  bool got_any = false;
  char chunk[128];
  while (std::fgets(chunk, sizeof chunk, stdin) != nullptr) {
    got_any = true;
    bool line_end = false;
    for (const char *c = chunk; *c != '\0'; ++c) {
      if (used < CONSOLE_ANSWER_CHARS) text[used++] = *c;
      if (*c == '\n') line_end = true;
    }
    if (line_end) break;
  }
  text[used] = '\0';
  return got_any;
}

int first_char_upper(const char *text) {
  return to_upper(static_cast<unsigned char>(text[0]));
}

bool stop_requested() { return kill_all_flag.load() != 0; }

// A key question. Console: "question, then press Enter: " and the first
// character of the answer; graphics: the question at (0, row) and one key.
// The key comes upper-cased. False when the questions must stop.
bool ask_key(int form, const char *question, int row, int &key) {
  if (stop_requested()) return false;
  if (form == 0) {
    std::printf("\n%s, then press Enter: ", question);
    char text[CONSOLE_ANSWER_CHARS + 1];
    if (!read_console_line(text)) return false;
    key = first_char_upper(text);
    return true;
  }
  screen_text(0, row, question);
  await_key_upper();
  if (stop_requested()) return false;
  key = current_key.load();
  return true;
}

// A number question. Console: "question\n=>" and the number the answer
// starts with (0 when none); graphics: the question at (0, row) and an
// integer field at (column, row). False when the questions must stop.
bool ask_number(int form, const char *question, int row, int column, int width, int minimum,
                int maximum, int &value) {
  if (stop_requested()) return false;
  if (form == 0) {
    std::printf("\n%s\n=>", question);
    char text[CONSOLE_ANSWER_CHARS + 1];
    if (!read_console_line(text)) return false;
    value = static_cast<int>(std::strtol(text, nullptr, 10));
    return true;
  }
  screen_text(0, row, question);
  value = edit_int(column, row, width, minimum, maximum);
  return !stop_requested();
}

// A screen percentage, 25 to 100, on a fresh screen in the graphics form.
bool ask_percentage(int form, const char *question, int row, int32_t &percent) {
  if (form != 0) clear_screen();
  int value = 0;
  do {
    if (!ask_number(form, question, row, 36, 3, 25, 100, value)) return false;
  } while (value < 25 || value > 100);
  percent = value;
  return true;
}

// What each key of "par_userint" may hold: the values the first-run
// questions, the set-up screens and the run steps whose ui the main menu
// keeps (the input of a replayed recording) can give it, and beside them
// the value a first-run file holds for the keys that a set-up screen fills
// later. The rules that tie two keys together follow in ui_value_refused.
struct ui_range {
  int32_t low, high;  // the range the set-up gives
  int32_t unset;      // also accepted: the value before the set-up ran
};
constexpr ui_range UI_RANGES[UI_SIZE] = {
    {10, 12, 10},                  // "vga mode": 10 on the console, 11 or 12 on the screen
    {25, 100, 25},                 // "Screen width (%)"
    {25, 100, 25},                 // "Screen height (%)"
    {1, 5, 1},                     // "font scale"
    {8, 8, 8},                     // "mouse speed": always written as 8
    {10, 999, 0},                  // "Max DMA rate"
    {0, 1, 0},                     // "Process priority"
    {0, 1, 0},                     // "Native ALSA"
    {0, 63, -1},                   // "Rx input mode": its six bits; -1 no input set up
    {1, 2, 0},                     // "Rx rf channels"
    {1, 4, 0},                     // "Rx ad channels"
    {1, UI_AD_SPEED_MAX, 0},       // "Rx ad speed": cards, USB receivers and recordings
    {0, UI_TWO_CARDS_MAX, -1},     // "Rx ad device no": -1 while none is chosen
    {0, 0, 0},                     // "Rx ad mode": the USB set-ups write 0
    {0, 255, -1},                  // "Rx da device no"
    {5000, 96000, 0},              // "Rx min da speed"
    {5000, 96000, 0},              // "Rx max da speed"
    {1, 2, 0},                     // "Rx max da channels"
    {1, 2, 0},                     // "Rx max da bytes"
    {1, 2, 0},                     // "Rx min da channels"
    {1, 2, 0},                     // "Rx min da bytes"
    {0, 9999999, 0},               // "parport": what seven digits of the answer hold
    {10, 15, 0},                   // "parport read pin": 0 without a port
    {INT32_MIN, INT32_MAX, 0},     // "network flag": see ui_value_refused
    {5000, 999999, 0},             // "Tx ad speed"
    {5000, 999999, 0},             // "Tx da speed"
    {0, 255, -1},                  // "Tx ad device no"
    {0, 255, -1},                  // "Tx da device no": -1 while none is chosen
    {1, 2, 0},                     // "Tx da channels"
    {1, 2, 0},                     // "Tx ad channels"
    {2, 4, 0},                     // "Tx da bytes": 2 or 4
    {2, 4, 0},                     // "Tx ad bytes": 2 or 4
    {0, 1, 0},                     // "Tx enable"
    {-100, 100, 0},                // "Tx pilot tone dB": a level within 100 dB
    {0, 220000, 0},                // "Tx pilot microsec.": the lead fits in 0.22 s
    {UI_CHECK, UI_CHECK, UI_CHECK} // "check"
};

// The network receive formats (the high 16 bits of "network flag"):
// none, RAW16, RAW18, RAW24 and FFT1; and the six send streams.
bool network_flag_valid(int32_t flag) {
  const uint32_t receive = static_cast<uint32_t>(flag) >> 16;
  const uint32_t send = static_cast<uint32_t>(flag) & 0xffffu;
  return (receive == 0 || receive == 1 || receive == 2 || receive == 4 || receive == 8) &&
         (send & ~((1u << NET_STREAM_COUNT) - 1)) == 0;
}

}  // namespace

bool ui_value_refused(const ui_record &r, int slot) {
  const int32_t ui_record::*key = UI_SLOTS[slot];
  const int32_t v = r.*key;
  const ui_range &range = UI_RANGES[slot];
  if (v != range.unset && (v < range.low || v > range.high)) return true;
  // The lowest output rate, channel count and sample size stay at most the
  // highest, once both are set up.
  const auto above = [v](int32_t highest) { return v != 0 && highest != 0 && v > highest; };
  if (key == &ui_record::rx_ad_device_no)  // two cards: 256 + first + 256 x second, not the same
    return v >= 256 && (v - 256) % 256 == (v - 256) / 256;
  if (key == &ui_record::rx_min_da_speed) return above(r.rx_max_da_speed);
  if (key == &ui_record::rx_min_da_channels) return above(r.rx_max_da_channels);
  if (key == &ui_record::rx_min_da_bytes) return above(r.rx_max_da_bytes);
  if (key == &ui_record::parport_read_pin)  // pins 12 and 14 carry no echo; a port needs its pin
    return v == 14 || v == 12 || (r.parport != 0 && v == 0);
  if (key == &ui_record::network_flag) return !network_flag_valid(v);
  if (key == &ui_record::tx_da_bytes || key == &ui_record::tx_ad_bytes) return v == 3;
  return false;
}

namespace {

// The first-run dialogue: every value cleared, then the set-up questions on
// the console, or the end of the process when the user declines.
int first_run_dialogue() {
  ui = ui_record{};
  std::printf("\nUse W to create a new %s file after setup.", USERINT_FILE_NAME);
  std::printf("\n\nPress S for setup routines");
  std::printf("\nAny other key to exit.");
  std::printf("\nThen press enter\n\n=>");
  char text[CONSOLE_ANSWER_CHARS + 1];
  if (!read_console_line(text) || first_char_upper(text) != 'S') return UI_READ_DECLINED;
  if (ui_screen_questions(0) != 0 || stop_requested()) return UI_READ_DECLINED;
  ui_not_saved = 1;
  ui.rx_input_mode = -1;
  ui.tx_da_device_no = -1;
  // A replay takes the input from its recording; the output and the buffer
  // rate must be usable before the sound-card set-up.
  ui.rx_da_device_no = 0;
  set_output_device_limits(ui, false, false);
  ui.max_dma_rate = FIRST_RUN_MAX_DMA_RATE;
  return UI_READ_OK;
}

}  // namespace

int ui_refused_slot(const ui_record &r) {
  for (int slot = 0; slot < UI_SIZE; ++slot)
    if (ui_value_refused(r, slot)) return slot;
  return -1;
}

int refuse_par_userint(int slot) {
  if (slot >= 0 && slot < UI_SIZE) {
    std::printf("\nIllegal paramerer value in setup file %s", USERINT_FILE_NAME);
    std::printf("\nRefused: %s [%d]", ui_keys[slot], ui_slot(ui, slot));
  }
  return first_run_dialogue();
}

int ui_screen_questions(int form) {
  const bool graphics = form != 0;
  int key = 0;
  int value = 0;

  ui.vga_mode = 10;
  if (graphics) {
    if (screen_width > 800)
      ui.vga_mode = 12;
    else if (screen_width > 640)
      ui.vga_mode = 11;
    clear_screen();
  }
  int row = 0;
  for (;;) {
    if (!ask_key(form, "Enter font scale (1 to 5)", row, key)) return 1;
    if (key >= '1' && key <= '5') {
      ui.font_scale = key - '0';
      break;
    }
    if (graphics && row + 1 < screen_last_line) ++row;
  }

  if (graphics) clear_screen();
  for (;;) {
    if (!ask_key(form, "Set high process priority? (Y/N)", 7, key)) return 1;
    if (key == 'Y' || key == 'N') {
      ui.process_priority = key == 'Y' ? 1 : 0;
      break;
    }
  }

  if (graphics) clear_screen();
  do {
    if (!ask_number(form, "Parport address (lpt1=888, none=0):", 3, 36, 5, 0, 99999, value))
      return 1;
  } while (value < 0);
  ui.parport = value;

  ui.parport_read_pin = 0;
  if (ui.parport != 0) {
    if (graphics) clear_screen();
    // Pin 14 is an output, and pin 12 has no STATUS bit chosen for the
    // units' echo (every unit would report missing): both are asked again.
    do {
      if (!ask_number(form, "Parport read pin (ACK=10):", 4, 27, 2, 10, 15, value)) return 1;
    } while (value == 14 || value == 12 || value > 15 || value < 10);
    ui.parport_read_pin = value;
    if (value == 13) {  // the hand key's pin
      const char *note = "Pin 13 is also the hand key input: the hand key will not be read.";
      if (form == 0) {
        std::printf("\n%s", note);
        std::fflush(stdout);
      } else {
        screen_text(0, 5, note);
      }
    }
  }

  if (!ask_percentage(form, "Percentage of screen width to use:", 6, ui.screen_width)) return 1;
  if (!ask_percentage(form, "Percentage of screen height to use:", 7, ui.screen_height))
    return 1;

  if (!graphics) {
    std::printf("\n\nOmbrix will now open another window.\n Minimize this   window and click "
                "on the new window to continue.");
    std::fflush(stdout);
    ui.mouse_speed = 8;
    return 0;
  }
  clear_screen();
  set_text_colour(15);
  screen_text(0, 3, "Save the new parameters with 'W' in the main menu.");
  screen_text(0, 5, "Then exit and restart Ombrix for any new");
  screen_text(0, 6, "screen parameter to take effect.");
  screen_text(5, 8, "Press any key");
  await_key_refresh();
  if (stop_requested()) return 1;
  clear_screen();
  set_text_colour(7);
  ui.mouse_speed = 8;
  return 0;
}

int read_par_userint() {
  parfile_field fields[UI_SIZE];
  ui_fields(ui, fields);
  const parfile_result r = read_parfile(USERINT_FILE_NAME, "rb", fields, UI_SIZE);
  if (r.outcome == PARFILE_MISSING) {
    std::printf("\nSetup file %s missing.", USERINT_FILE_NAME);
  } else if (r.outcome == PARFILE_TOO_LARGE) {
    std::printf("\nSetup file %s refused: it holds %d bytes or more.", USERINT_FILE_NAME,
                PARFILE_BUFFER_SIZE - 1);
  } else if (r.outcome != PARFILE_ACCEPTED) {
    // The key where the reading stopped: missing, misspelt, out of its
    // place or without its bracket.
    const char *key = r.key >= 0 && r.key < UI_SIZE ? ui_keys[r.key] : "";
    std::printf("\nSetup file %s refused at key \"%s\" (each line must read \"key [value]\", "
                "in the order of the keys).",
                USERINT_FILE_NAME, key);
  } else {
    // The font scale first, then the version, then every other value.
    if (ui_value_refused(ui, UI_SLOT_FONT_SCALE)) return refuse_par_userint(UI_SLOT_FONT_SCALE);
    if (ui.check != UI_CHECK) {
      std::printf("\nWrong version for setup file %s", USERINT_FILE_NAME);
    } else {
      const int refused = ui_refused_slot(ui);
      if (refused >= 0) return refuse_par_userint(refused);
      ui_not_saved = 0;
      return UI_READ_OK;
    }
  }
  return first_run_dialogue();
}

void set_output_device_limits(ui_record &u, bool eight_bit, bool sixteen_bit) {
  u.rx_max_da_channels = 2;
  u.rx_min_da_channels = 1;
  u.rx_max_da_bytes = eight_bit && !sixteen_bit ? 1 : 2;
  u.rx_min_da_bytes = sixteen_bit && !eight_bit ? 2 : 1;
  u.rx_min_da_speed = 5000;
  u.rx_max_da_speed = 96000;
}

int save_par_userint() {
  std::FILE *file = std::fopen(USERINT_FILE_NAME, "w");
  if (file == nullptr) {
    omberr(1029);
    return 1;
  }
  ui.check = UI_CHECK;
  parfile_field fields[UI_SIZE];
  ui_fields(ui, fields);
  write_parfile_fields(file, fields, UI_SIZE);
  if (write_parfile_trailer(file) != 0) {
    omberr(1029);
    return 1;
  }
  return 0;
}

void save_ui() { ui_saved = ui; }
void restore_ui() { ui = ui_saved; }

void ui_setup_kind1_stub(int key) { current_key.store(key); }
void ui_setup_kind4_stub(int key) { current_key.store(key); }

}  // namespace ombrix
