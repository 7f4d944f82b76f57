// The USB receivers: the SDR-14 and SDR-IQ over the FTDI channel (their
// control messages, the RCF filter, "par_sdr14", thread 4) and the Perseus
// through its library (the library calls, the sample conversion,
// "par_perseus", thread 20).
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- both receivers (input/usb.cpp)
// Why the run's USB receiver could not start, or went away during the run:
// the input thread (4 or 20) writes the text, then sets usb_input_failed;
// the run driver reads the flag while it watches the input, ends the run
// and shows the text. The run's reset clears both.
inline constexpr int USB_FAILURE_TEXT_SIZE = 160;
extern char usb_failure_text[USB_FAILURE_TEXT_SIZE];
extern std::atomic<int> usb_input_failed;
// The input thread's failure: the reason (printf form) into
// usb_failure_text, then the flag.
void usb_input_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The counters an input thread keeps per block: the measurement of the
// input rate every w = trunc(interrupt_rate) blocks after the first
// trunc(2.5 w) (into measured_ad_speed), and semaphore 3 first after w
// blocks, then every trunc(0.1 x interrupt_rate) (at least 1). Each
// thread has its own.
struct input_block_clock {
  int w = 1, measure_countdown = 0, tick = 1, tick_countdown = 0;
  bool started = false;
  double origin = 0.0, blocks = 0.0;
  void start();
  // One block: true when the rate measurement was due at it.
  bool step();
};
// A line of the set-up log "soundboard_init.log" while it is open.
void usb_setup_log(const char *text);
// A receiver's parameter file of `count` (at most 8) integer fields, keys
// in order, read strictly (0 accepted, 1 missing, 2 refused; the values
// are written only up to a refusal) or written with the common trailer.
int read_receiver_file(const char *name, const char *const *keys, int32_t *const *values, int count);
bool write_receiver_file(const char *name, const char *const *keys, int32_t *const *values, int count);

// The set-up screens' search: `looking` at (10, 10) in colour 12 (and to
// the log) with the hint below it while `open` runs; true when a receiver
// is open then. The question whether to use the one `detected`: true for
// Y, false for N or the kill flag.
bool usb_look_for(const char *looking, void (*open)());
bool usb_use_question(const char *detected);
// An input thread's wait for its receiver: `open` every 30 ms with
// "Waiting %.2f" on the bottom row, until one is open or thread self is
// asked for anything but to run.
void usb_wait_for_receiver(int self, void (*open)());

// ---------------------------------------------------------------- SDR-14 and SDR-IQ (input/sdr14.cpp)
inline constexpr int SDR14_DEVICE = 10000, SDRIQ_DEVICE = 10001;
inline constexpr int32_t SDR14_CHECK = 2150200;
inline constexpr double SDR14_CLOCK_HZ = 66666666.6;
// The receiver's settings, the record of "par_sdr14" in key order.
struct sdr14_record {
  int32_t m_cic2, m_cic5, m_rcf, ol_rcf, att, inp_sel, check;
};
inline constexpr int SDR14_FIELDS = 7;
extern const char *const sdr14_keys[SDR14_FIELDS];
// Written by the set-up screen and by thread 4 (which reads the file at
// its start), each while the other does not run.
extern sdr14_record sdr14par;
// Reads "par_sdr14" strictly (every key in order, at most 4094 bytes) into
// p: 0 accepted, 1 missing, 2 refused. The check value and the ranges are
// tested too (a refusal then).
int read_sdr14_file(sdr14_record &p);
// Writes "par_sdr14" from p with the common trailer; false when the file
// cannot be written.
bool write_sdr14_file(const sdr14_record &p);

// Gain and frequency changes of the run (the converter units' gain and
// band setting increments them, any thread): thread 4 compares them with
// its copies before each block and sends the new value.
extern std::atomic<int> rx_gain_count, rx_freq_count;

// Control messages, built into `m` (at least 9 bytes); each returns its
// length. A 16-bit little-endian header: the length in the low 13 bits,
// the type in the top 3.
int sdr14_msg_request(uint8_t *m, int item);           // items 1, 2, 3
int sdr14_msg_request_version(uint8_t *m, int which);  // item 4: 1 firmware, 0 boot
int sdr14_msg_state(uint8_t *m, int run, int sdr14_direct_input);
int sdr14_msg_frequency(uint8_t *m, uint32_t hz);
// SDR-14 (device SDR14_DEVICE): the gain in dB; SDR-IQ: the level byte,
// with the 10 dB attenuator below -inp_sel dB.
int sdr14_msg_gain(uint8_t *m, int device, int gain_db, int inp_sel);
int sdr14_msg_register(uint8_t *m, int reg, uint32_t value);
int sdr14_msg_data_ack(uint8_t *m);
// Frequency in Hz from fg "freq" (MHz): trunc(freq x 1e6 + 0.5).
uint32_t sdr14_frequency_hz(double freq_mhz);
// The CIC scale registers: the bit length of (m/2)^2, at most 6, and of
// (m/2)^5, at most 20.
int sdr14_cic2_scale(int m);
int sdr14_cic5_scale(int m);

// The RCF filter: the taps used, d = min(256, m2 x m5 x mr / 2); the
// coefficients of registers 0 to 255. The width step needs
// 128 / mr >= the index where the response fell to 0.3162:
// sdr14_rcf_possible says whether it does; sdr14_design_rcf guards it
// anyway (the width is never negative).
int sdr14_rcf_taps(int m2, int m5, int mr);
bool sdr14_rcf_possible(int m2, int m5, int mr);
void sdr14_design_rcf(int m2, int m5, int mr, int32_t coeffs[256]);

// The receiver itself (the set-up screen or thread 4, never both).
// open_sdr14: loads the FTDI library, opens "SDR-14" or else "SDR-IQ",
// 500 ms time-outs; usb_device_state 1 on success.
void open_sdr14();
// Reads into buffer; the bytes read (fewer after the time-out), -1 on a
// channel failure.
int sdr14_read(void *buffer, int count);
int sdr14_write(const void *buffer, int count);
// Sends the message in m, its length from its header.
void sdr14_send(const uint8_t *m);
// Reads one message from the receiver: a control reply gives its item
// code and its text (at most 69 bytes, else empty); a data block goes into
// a buffer of its own and gives minus its length; 0 on a read error.
int sdr14_read_reply(char *text);
// Sends the idle state and reads (data blocks drained) until its reply;
// without one within 0.2 s the receiver is closed.
void sdr14_stop();
// The driver's stop when thread 4 has not finished in time: the thread
// leaves at its next read and closes the receiver itself, so that no two
// threads use one USB handle.
void sdr14_stalled_stop();

// ---------------------------------------------------------------- Perseus (input/perseus.cpp)
inline constexpr int PERSEUS_DEVICE = 10002;
inline constexpr int32_t PERSEUS_CHECK = 245;
inline constexpr const char *PERSEUS_NAME = "Perseus HF Receiver - Microtelecom s.r.l.";
// The receiver's settings, the record of "par_perseus" in key order.
struct perseus_record {
  int32_t rate_no, preselector, preamp, dither, check;
};
inline constexpr int PERSEUS_FIELDS = 5;
extern const char *const perseus_keys[PERSEUS_FIELDS];
extern perseus_record perseuspar;  // written by the set-up screen and thread 20, one at a time
// The output rate of rate number 0 to 3: 80 MHz / 640, 320, 160, 80.
int perseus_rate_divisor(int rate_no);
// Reads "par_perseus" strictly: 0 accepted, 1 missing, 2 refused (also a
// check value other than 245 or a rate number outside 0 to 3).
int read_perseus_file(perseus_record &p);
bool write_perseus_file(const perseus_record &p);
// Gain and frequency changes of the run, as rx_gain_count and rx_freq_count.
extern std::atomic<int> perseus_gain_count, perseus_freq_count;
// The preselector band of a frequency (MHz): 0 to 9 below the upper edges
// 1.7 ... 32 MHz, 10 above.
int perseus_band(double freq_mhz);
// The attenuator byte of the set-up's four steps 0, -10, -20, -30 dB: the
// step number 0 to 3.
uint8_t perseus_attenuator_byte(int gain_db);
// The serial-control block: flags and the tuning word Hz x 2^32 / 80 MHz
// (hz = fg "freq" x 1e6 + 0.5, 0 to 40 MHz).
void perseus_sio_block(uint8_t flags, double hz, uint8_t block[5]);
uint32_t perseus_tuning_word(double hz);
// One library buffer of `bytes` bytes of 6-byte records (I then Q, 24-bit
// little-endian) into 8-byte frames of two 32-bit words (sample x 256) in
// ring at *index (advanced modulo ring_bytes); true when a record showed an
// A/D overload.
bool perseus_convert(const uint8_t *records, int bytes, uint8_t *ring, int ring_bytes, int *index);
// Opens the library (by its configured name) and the receiver;
// usb_device_state 0 on success.
void open_perseus();
// The library's callback with one buffer of samples: into timf1 at
// perseus_cb_index, unless the chain's unread input leaves no room for it
// (the buffer is then dropped); then one unit of sndin_sem.
void *perseus_callback(void *buffer, void *context);
// The library buffer size and the callback's write position in timf1.
extern int perseus_cb_bytes;
extern std::atomic<int> perseus_cb_index;

}  // namespace ombrix
