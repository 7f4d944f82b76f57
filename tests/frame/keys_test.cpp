// The key mapping from SDL events to key codes, the key ring, the mouse
// table and dispatch, and the time services.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/params.h"
#include "app/app.h"
#include "frame/frame.h"
#include "platform/platform.h"
#include "tests/support/child.h"

namespace ombrix {
namespace {

SDL_Event key_event(Uint32 type, SDL_Keycode sym, SDL_Scancode sc, Uint16 mod) {
  SDL_Event ev{};
  ev.type = type;
  ev.key.keysym.sym = sym;
  ev.key.keysym.scancode = sc;
  ev.key.keysym.mod = mod;
  return ev;
}

SDL_Event text_event(const char *text) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  SDL_strlcpy(ev.text.text, text, sizeof ev.text.text);
  return ev;
}

// Feeds events through the platform translation and the window procedure
// and returns the key codes that reached the key ring.
std::vector<int> codes_of(const std::vector<SDL_Event> &events) {
  for (const SDL_Event &ev : events) {
    window_msg msgs[8];
    int n = plat_translate_event(ev, msgs, 8);
    for (int i = 0; i < n; ++i) window_proc(msgs[i]);
  }
  std::vector<int> codes;
  for (;;) {
    poll_key();
    if (current_key == 0) break;
    codes.push_back(current_key);
  }
  return codes;
}

struct key_case {
  const char *what;
  SDL_Keycode sym;
  SDL_Scancode sc;
  Uint16 mod;
  bool shift_held;
  std::vector<int> codes;
};

class KeyMapping : public ::testing::TestWithParam<key_case> {};

TEST_P(KeyMapping, EventGivesKeyCode) {
  const key_case &c = GetParam();
  std::vector<SDL_Event> evs;
  if (c.shift_held) evs.push_back(key_event(SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
  evs.push_back(key_event(SDL_KEYDOWN, c.sym, c.sc, c.mod));
  evs.push_back(key_event(SDL_KEYUP, c.sym, c.sc, c.mod));
  if (c.shift_held) evs.push_back(key_event(SDL_KEYUP, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 0));
  EXPECT_EQ(codes_of(evs), c.codes) << c.what;
  EXPECT_EQ(shift_down, 0) << c.what;
}

const Uint16 NUM = KMOD_NUM, ALT = KMOD_LALT;
INSTANTIATE_TEST_SUITE_P(
    Table, KeyMapping,
    ::testing::Values(
        key_case{"F1", SDLK_F1, SDL_SCANCODE_F1, 0, false, {267}},
        key_case{"F9", SDLK_F9, SDL_SCANCODE_F9, 0, false, {275}},
        key_case{"F10 gives nothing", SDLK_F10, SDL_SCANCODE_F10, 0, false, {}},
        key_case{"F11", SDLK_F11, SDL_SCANCODE_F11, 0, false, {278}},
        key_case{"F12", SDLK_F12, SDL_SCANCODE_F12, 0, false, {279}},
        key_case{"Shift+F1", SDLK_F1, SDL_SCANCODE_F1, KMOD_LSHIFT, true, {280}},
        key_case{"Shift+F2", SDLK_F2, SDL_SCANCODE_F2, KMOD_LSHIFT, true, {281}},
        key_case{"Shift+F3 skips 282", SDLK_F3, SDL_SCANCODE_F3, KMOD_LSHIFT, true, {283}},
        key_case{"Shift+F8", SDLK_F8, SDL_SCANCODE_F8, KMOD_LSHIFT, true, {288}},
        key_case{"Shift+F9 gives nothing", SDLK_F9, SDL_SCANCODE_F9, KMOD_LSHIFT, true, {}},
        key_case{"Shift+F12 gives nothing", SDLK_F12, SDL_SCANCODE_F12, KMOD_LSHIFT, true, {}},
        key_case{"Up arrow", SDLK_UP, SDL_SCANCODE_UP, 0, false, {256}},
        key_case{"Down arrow", SDLK_DOWN, SDL_SCANCODE_DOWN, 0, false, {257}},
        key_case{"Right arrow", SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, false, {258}},
        key_case{"Left arrow", SDLK_LEFT, SDL_SCANCODE_LEFT, 0, false, {259}},
        key_case{"Home", SDLK_HOME, SDL_SCANCODE_HOME, 0, false, {260}},
        key_case{"Insert", SDLK_INSERT, SDL_SCANCODE_INSERT, 0, false, {261}},
        key_case{"Delete", SDLK_DELETE, SDL_SCANCODE_DELETE, 0, false, {262}},
        key_case{"End", SDLK_END, SDL_SCANCODE_END, 0, false, {263}},
        key_case{"Page Up", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 0, false, {264}},
        key_case{"Page Down", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0, false, {265}},
        key_case{"Alt+Up still gives Up", SDLK_UP, SDL_SCANCODE_UP, ALT, false, {256}},
        key_case{"Alt+F1 gives nothing", SDLK_F1, SDL_SCANCODE_F1, ALT, false, {}},
        key_case{"keypad 8, NumLock off", SDLK_KP_8, SDL_SCANCODE_KP_8, 0, false, {'8'}},
        key_case{"keypad 5, NumLock off", SDLK_KP_5, SDL_SCANCODE_KP_5, 0, false, {'5'}},
        key_case{"keypad 0, NumLock off", SDLK_KP_0, SDL_SCANCODE_KP_0, 0, false, {'0'}},
        key_case{"keypad Delete gives nothing", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, 0, false, {}},
        key_case{"keypad 8, NumLock on: only its character", SDLK_KP_8, SDL_SCANCODE_KP_8, NUM, false, {}},
        key_case{"Enter becomes line feed", SDLK_RETURN, SDL_SCANCODE_RETURN, 0, false, {10}},
        key_case{"keypad Enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, NUM, false, {10}},
        key_case{"Backspace", SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, false, {8}}));

class KeyRing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (semaphores[4].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
    shift_down = 0;
  }
};

TEST_F(KeyRing, CharactersAndTextEvents) {
  EXPECT_EQ(codes_of({text_event("a"), text_event("8"), text_event("Z")}),
            (std::vector<int>{'a', '8', 'Z'}));
  // Latin-1 characters keep their code; others are not keys.
  EXPECT_EQ(codes_of({text_event("\xc3\xa9"), text_event("\xe2\x82\xac")}), (std::vector<int>{0xe9}));
  // A character typed with Alt held is not a key.
  EXPECT_EQ(codes_of({key_event(SDL_KEYDOWN, SDLK_LALT, SDL_SCANCODE_LALT, ALT), text_event("x"),
                      key_event(SDL_KEYUP, SDLK_LALT, SDL_SCANCODE_LALT, 0), text_event("y")}),
            (std::vector<int>{'y'}));
}

TEST_F(KeyRing, PushTakeAndFull) {
  push_key(13);
  await_key();
  EXPECT_EQ(current_key, 10);  // carriage return reads as line feed
  poll_key();
  EXPECT_EQ(current_key, 0);   // empty ring: 0, no wait
  for (int i = 0; i < 70; ++i) push_key(100 + i);
  // The ring keeps 63 codes; the semaphore holds no fewer units than codes.
  EXPECT_GE(semaphores[4].load()->count(), 63);
  std::vector<int> got;
  for (;;) {
    poll_key();
    if (current_key == 0) break;
    got.push_back(current_key);
  }
  ASSERT_EQ(got.size(), 63u);
  EXPECT_EQ(got.front(), 100);
  EXPECT_EQ(got.back(), 162);
  EXPECT_EQ(to_upper('q'), 'Q');
  EXPECT_EQ(to_upper('{'), '{');
  push_key('a');
  push_key(0);
  push_key('b');
  flush_keys();  // stops at the pending 0
  poll_key();
  EXPECT_EQ(current_key, 'b');
}

TEST_F(KeyRing, AwaitingReaderWakesOnAKeyFromAnotherThread) {
  std::thread t([] {
    sleep_us(20000);
    push_key('k');
  });
  await_key_upper();
  t.join();
  EXPECT_EQ(current_key, 'K');
}

TEST(KeyRingShutdown, EscWhileAReaderWaitsReturnsWithTheKillFlag) {
  auto r = test::run_in_child([] {
    sem_create(SEM_KEY);
    current_key = 'q';
    std::thread reader([] { await_key(); });
    sleep_us(20000);
    kill_all_flag = 1;
    push_key(0);
    reader.join();
    test::child_say(std::to_string(current_key.load()));
    return 0;
  });
  EXPECT_EQ(r.output, std::to_string('q'));  // no code taken after the kill
}

TEST(MouseDispatch, OwnerChoiceAndButtonStates) {
  auto r = test::run_in_child([] {
    sem_create(SEM_INPUT);
    sem_create(SEM_TRANSFORMS);
    screen_width = 800;
    screen_height = 600;
    register_window(WIN_WIDE, 0, 399, 0, 299);
    register_window(WIN_BASEBAND, 300, 799, 200, 599);
    std::string s;
    auto press = [&](int x, int y, bool right) {
      mouse_raw_x = x;
      mouse_raw_y = y;
      (right ? mouse_right_down : mouse_left_down) = 1;
      read_mouse();
      find_mouse_window();
      s += std::to_string(mouse_owner.load()) + " ";
    };
    press(350, 250, true);  // in both: the last registered wins, right button
    mouse_owner = -1;
    mouse_right_down = 0;
    press(10, 10, false);   // wide graph, left
    // The owner steps the state machine: press accepted, then released.
    mouse_button_state();
    s += std::to_string(left_click_state.load());
    mouse_left_down = 0;
    mouse_button_state();
    s += std::to_string(left_click_state.load()) + " ";
    end_action_on_release();
    s += std::to_string(left_click_state.load()) + " ";
    // A press while another is served is not taken.
    mouse_left_down = 1;
    press(700, 500, false);
    // The wake-ups: wide graph presses wake the wideband thread (0), the
    // others the narrowband thread (1).
    s += std::to_string(semaphores[0].load()->count()) + "," +
         std::to_string(semaphores[1].load()->count());
    mouse_owner = -1;
    for (int i = 2; i < WINDOW_TABLE_MAX; ++i) register_window(WIN_METER, 0, 1, 0, 1);
    s += " " + std::to_string(internal_error_code.load());
    register_window(WIN_METER, 0, 1, 0, 1);  // the 50th
    s += " " + std::to_string(internal_error_code.load());
    test::child_say(s);
    return 0;
  });
  EXPECT_EQ(r.output, "134 1 12 0 1 1,2 0 89");
}

// A click whose press and release both reach the window procedure before
// the mouse thread wakes (xdotool's click, a touchpad tap) is taken once:
// the owner sees the press and then the release. A click made and released
// while another press is served is not taken afterwards.
TEST(MouseDispatch, AClickReleasedBeforeTheMouseThreadLooksCountsOnce) {
  auto r = test::run_in_child([] {
    sem_create(SEM_MOUSE);
    sem_create(SEM_INPUT);
    sem_create(SEM_TRANSFORMS);
    screen_width = 800;
    screen_height = 600;
    register_window(WIN_BASEBAND, 0, 799, 0, 599);
    auto message = [](int kind) {
      window_msg m;
      m.kind = kind;
      m.x = 100;
      m.y = 200;
      window_proc(m);
    };
    auto look = [] {  // one wake-up of the mouse thread
      read_mouse();
      find_mouse_window();
    };
    auto owner = [] { return std::to_string(mouse_owner.load()) + " "; };
    // The owner steps the state machine twice, and the action ends.
    auto serve = [] {
      mouse_button_state();
      std::string s = std::to_string(left_click_state.load());
      mouse_button_state();
      s += std::to_string(left_click_state.load()) + " ";
      left_click_state = 0;
      mouse_owner = -1;
      return s;
    };
    std::string s;
    message(MSG_MOUSEMOVE);
    message(MSG_LBUTTONDOWN);
    message(MSG_LBUTTONUP);
    look();
    s += owner();
    s += serve();
    look();  // the wake-ups of the press and the release: no second press
    look();
    s += owner();
    message(MSG_LBUTTONDOWN);
    look();
    s += owner();
    message(MSG_RBUTTONDOWN);
    message(MSG_RBUTTONUP);
    look();
    s += owner();
    message(MSG_LBUTTONUP);
    s += serve();
    look();
    s += owner();
    test::child_say(s);
    return 0;
  });
  EXPECT_EQ(r.output, "6 12 -1 6 6 12 -1 ");
}

TEST(MouseDispatch, WindowProcedureClipsAndCountsEvents) {
  auto r = test::run_in_child([] {
    sem_create(SEM_MOUSE);
    screen_width = 640;
    screen_height = 480;
    window_msg m;
    m.kind = MSG_MOUSEMOVE;
    m.x = 700;
    m.y = 500;
    window_proc(m);
    std::string s = std::to_string(mouse_raw_x.load()) + "," + std::to_string(mouse_raw_y.load());
    m.kind = MSG_LBUTTONDOWN;
    window_proc(m);
    m.kind = MSG_MBUTTONDOWN;  // no semaphore for the middle button
    window_proc(m);
    s += " " + std::to_string(mouse_left_down.load()) + std::to_string(mouse_middle_down.load());
    s += " " + std::to_string(semaphores[5].load()->count());
    test::child_say(s);
    return 0;
  });
  EXPECT_EQ(r.output, "639,479 11 2");
}

TEST(Time, CalendarAndClock) {
  EXPECT_EQ(utc_seconds_from(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(utc_seconds_from(2000, 3, 1, 0, 0, 0), 951868800);
  EXPECT_EQ(utc_seconds_from(2024, 2, 29, 12, 0, 0), 1709208000);
  EXPECT_EQ(ms_of_day_from(23, 59, 59, 999), 86399999);
  int u = utc_seconds();
  EXPECT_NEAR(static_cast<double>(u), static_cast<double>(time(nullptr)), 2.0);
  double a = now_seconds();
  sleep_us(11000);
  double b = now_seconds();
  EXPECT_GT(a, 0.0);
  EXPECT_GE(b - a, 0.010);
  EXPECT_EQ(last_now_seconds.load(), b);
  sleep_us(999);  // below a millisecond: only a yield
  double cpu = -1, elapsed = -1;
  process_cpu_time(cpu, elapsed);
  EXPECT_GE(cpu, 0.0);
  EXPECT_GT(elapsed, 0.0);
}

}  // namespace
}  // namespace ombrix
