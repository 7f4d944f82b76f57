// Sound-card input: one or two cards deliver their buffers into timf1;
// and the set-up screen of the sound cards and USB receivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include "frame/frame.h"
#include "platform/platform.h"

namespace ombrix {

// ---------------------------------------------------------------- sound-card input
// One or two sound cards (ui.rx_ad_device_no: 0 to 255 one device, 256 +
// first + 256 x second two) deliver blocks of ad_read_bytes into timf1.
// Each device has a ring of sndin_buffers buffers that it fills in turn;
// its callback stores the filled buffer's header in its sndin_filled ring
// at sndin_cb_index and releases its semaphore (sndin_sem for the first
// device, sndin_sem2 for the second). The semaphores live for the process
// once made (the window procedure releases sndin_sem on ESC).
extern std::atomic<counting_sem *> sndin_sem;
extern std::atomic<counting_sem *> sndin_sem2;
extern std::atomic<int> sndin_open[2];      // 1 while the device is open
extern std::atomic<int> sndin_cb_index[2];  // next slot of sndin_filled the callback writes
// sndin_buffers header pointers per device; the callback stores, the input
// thread loads.
extern std::atomic<plat_wave_header *> *sndin_filled[2];
extern int sndin_buffers;                   // buffers per device: 50 ms of input, at least 4
extern plat_wave_format sndin_format;       // the format the devices were opened with
// Bits per sample the devices deliver: 32 for 32-bit words, 16 for 16-bit
// samples, also when 32-bit words were asked for and the device took only
// 16 bits (the samples are then widened into the 32-bit words of timf1).
extern int sndin_device_bits;
// Fills sndin_format for ui.rx_ad_speed: bits 16 with pcm non-zero plain
// PCM; bits 16 with pcm 0 the extensible form with 16 valid bits; any other
// bits the extensible form of 32-bit words with 24 valid bits.
void make_wave_format(int channels, int bits, int pcm);
// Opens and starts the device(s) for the run's format; failures are
// internal errors and leave nothing open. The close resets and closes them
// and frees the buffers.
void open_soundcard_input();
void close_soundcard_input();
// The device callbacks (first and second device).
void sndin_callback(int message, plat_wave_header *header);
void sndin_callback2(int message, plat_wave_header *header);
// One block from the devices' buffers into timf1 form: `frames` frames,
// each `channels_per_device` samples of the first device's buffer and then
// (devices 2) as many of the second's; samples of device_bits (16 or 32)
// become ring words of 16 bits or, with words32, 32 bits (a 16-bit sample
// goes to the top half of its word).
void sndin_frames_to_ring(const uint8_t *first, const uint8_t *second, int devices, int frames,
                          int channels_per_device, int device_bits, bool words32, uint8_t *out);

// ---------------------------------------------------------------- sound-card set-up
// 1 while the sound-card and USB receiver set-up writes its log
// "soundboard_init.log" (setup_log_file).
extern int setup_log_on;
extern std::FILE *setup_log_file;
// Advances row by 2, writes the three lines saying that the formats a card
// takes cannot be queried at column 0 of successive rows, and leaves row 2
// below the last.
void hw_query_note(int &row);
// The USB receivers' set-up screens, offered first by soundcard_setup.
int sdr14_setup();
int perseus_setup();

}  // namespace ombrix
