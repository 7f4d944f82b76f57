// The program's run driver in a test's child process, for a recording
// replayed through it with the real replay, wideband and screen threads.
#pragma once

#include <string>

namespace ombrix::test {

// Prepares the child for main_menu in working folder `path`: an 800 x 600
// frame with font scale 1, the key ring's semaphore, cleared thread states
// and errors, the default ui record, a narrowband thread that takes every
// transform as soon as its power spectra are made (the chain itself is not
// part of such a test) and an output thread that only follows the thread
// protocol (no audio device). False when the folder cannot be entered.
bool prepare_replay_driver(const std::string &path);

}  // namespace ombrix::test
