// The replay of a recording (numbered thread 3): block by block from the raw
// or WAV file into timf1, converted to the ring's sample form, paced to the
// recording's rate or as fast as the ring has room, and at the end either
// again from the first sample or on until the chain has drained.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<double> replay_block_count{0.0};

int replay_form(int32_t input_mode) {
  const bool words32 = (input_mode & 1) != 0, wav = (input_mode & 8) != 0;
  if (words32) return wav ? REPLAY_24BIT : REPLAY_18BIT;
  return wav ? REPLAY_8BIT : REPLAY_16BIT;
}

void expand_wav8(uint8_t *block, int samples) {
  for (int i = samples - 1; i >= 0; i--) {
    const int v = (block[i] - 128) * 256;
    put_le16(block + 2 * i, static_cast<uint16_t>(v));
  }
}

void expand_wav24(uint8_t *block, int samples) {
  for (int i = samples - 1; i >= 0; i--) {
    const uint8_t b0 = block[3 * i], b1 = block[3 * i + 1], b2 = block[3 * i + 2];
    uint8_t *w = block + 4 * i;
    w[0] = 0;
    w[1] = b0;
    w[2] = b1;
    w[3] = b2;
  }
}

int replay_stored_block_bytes() {
  switch (replay_form(ui.rx_input_mode)) {
    case REPLAY_8BIT: return ad_read_bytes / 2;
    case REPLAY_24BIT: return ad_read_bytes / 4 * 3;
    case REPLAY_18BIT: return raw18_block_bytes;
    default: return ad_read_bytes;
  }
}

int replay_read_block(uint8_t *block) {
  if (raw_file == nullptr || block == nullptr || ad_read_bytes <= 0) return 0;
  const int form = replay_form(ui.rx_input_mode);
  const int stored = replay_stored_block_bytes();
  // The packed 18-bit form is read beside the ring and unpacked into it.
  uint8_t *into = form == REPLAY_18BIT ? raw18_buf : block;
  if (into == nullptr || stored <= 0) return 0;
  const int n = static_cast<int>(std::fread(into, 1, static_cast<size_t>(stored), raw_file));
  switch (form) {
    case REPLAY_8BIT:
      expand_wav8(block, n);
      return 2 * n;
    case REPLAY_24BIT:
      expand_wav24(block, n / 3);
      return n * 4 / 3;
    case REPLAY_18BIT:
      unpack_raw18_block(raw18_buf, ad_read_bytes / 4, block);
      return n == stored ? ad_read_bytes : static_cast<int>(int64_t{n} * 32 / 18);
    default:
      return n;
  }
}

bool recording_shorter_than_a_block() {
  if (raw_file == nullptr || file_state != 2) return false;
  struct stat st {};
  if (fstat(fileno(raw_file), &st) != 0) return false;
  return st.st_size - recording_first_sample < replay_stored_block_bytes();
}

namespace {

constexpr int SELF = THREAD_FILE_INPUT;

bool keep_turning() { return thread_request[SELF] == THRQ_RUN && !kill_all_flag; }

// Waits in 5 ms steps while the next block would land on input the reader
// has not taken, so that a paced replay waits here only when the chain
// falls behind. The reader's next transform also reads the overlap behind
// timf1_read_pos (a whole transform ends one transform's new input beyond
// it), so that part counts as taken too. With F the filled part of the
// ring, overlap included, the wait lasts while F > timf1_bytes - 4 blocks
// (a writer that keeps to this stays at least three blocks short of a full
// ring); a reader that has just been put ahead of the writer (F near a
// whole ring) never makes it wait. In a ring too small to keep the whole
// overlap the writer still leaves the reader its next transform.
int ring_room_limit() {
  const int behind = std::max(0, timf1_release_margin - timf1_blockbytes);
  return std::max(timf1_bytes - 4 * ad_read_bytes - behind, 2 * ad_read_bytes + timf1_blockbytes);
}

void wait_for_ring_room() {
  const int limit = ring_room_limit();
  for (;;) {
    const int filled = (timf1_write_pos - timf1_read_pos + timf1_bytes) & timf1_mask;
    if (filled <= limit || filled >= timf1_bytes - 2 * ad_read_bytes || !keep_turning()) return;
    sleep_us(5000);
  }
}

// Zeroes the ring bytes from `from` up to (not including) `to`, wrapping.
void zero_ring(int from, int to) {
  for (int p = from & timf1_mask; p != to; p = (p + 1) & timf1_mask) timf1[p] = 0;
}

}  // namespace

void rx_file_input_thread() {
  if (timf1 == nullptr || ad_read_bytes <= 0 || timf1_bytes < 2 * ad_read_bytes ||
      raw_file == nullptr || !(interrupt_rate > 0.0f)) {
    // Nothing to replay into: the thread only follows the protocol.
    thread_protocol_only(SELF);
    return;
  }
  // The samples begin behind the header and the calibration copies, also
  // when the chain did not read a copy (an I/Q copy of a USB receiver's
  // recording, say).
  if (fseeko(raw_file, static_cast<off_t>(recording_first_sample), SEEK_SET) != 0) file_state = 4;
  const off_t first_sample = replay_loop == 1 ? static_cast<off_t>(recording_first_sample) : -1;
  // The pacing runs on the blocks of the whole run, over every pass of a
  // looped recording, against the time since the run's start; only the
  // run's first second of blocks goes out unpaced. replay_block_count
  // counts within the pass, for the time stamps.
  double t0 = now_seconds();
  double run_blocks = 0.0;
  replay_block_count = 0.0;
  thread_reply[SELF] = THRR_RUNNING;
  int last_pos = 0;    // the last block read
  int last_count = 0;  // its ring bytes read
  while (thread_keep_running(SELF)) {
    const float rate = interrupt_rate;
    if (fast_mode != 0) {
      yield_cpu();
      wait_for_ring_room();
      sem_post(SEM_SCREEN);
      t0 = now_seconds() - (run_blocks - 0.4) / rate;
    } else if (run_blocks > rate) {
      // The first second of blocks goes out unpaced, to fill the chain. The
      // wait that follows it (almost a second) is sliced, so that a stop
      // asked meanwhile is seen at once.
      sem_post(SEM_SCREEN);
      const float x = static_cast<float>(run_blocks - (now_seconds() - t0) * rate - 0.6);
      if (x > 0.0f) thread_sleep_us(SELF, static_cast<int>(x / rate * 1000000.0f));
      const double elapsed = now_seconds() - t0;
      if (elapsed > 0.0)
        measured_ad_speed = static_cast<float>(ad_block_frames * run_blocks / elapsed);
    }
    if (!keep_turning()) continue;
    run_blocks += 1.0;
    replay_block_count = replay_block_count + 1.0;
    if (replay_pause != 0) {
      thread_sleep_us(SELF, 100000);
      continue;
    }
    if (file_state != 4) {
      // The block goes into the ring first; only then does the write
      // position move past it.
      wait_for_ring_room();
      if (!keep_turning()) continue;
      const int pos = timf1_write_pos;
      const int count = replay_read_block(timf1 + pos);
      timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
      if (count >= ad_read_bytes) {
        rx_input_block(timf1 + pos);
        if (kill_all_flag) break;
        continue;
      }
      last_pos = pos;
      last_count = count < 0 ? 0 : count;
    }
    // The end of the recording, and every turn after it while the chain drains.
    bool drained = false;
    if (first_sample >= 0) {
      fseeko(raw_file, first_sample, SEEK_SET);
      replay_block_count = 0.0;
    } else {
      if (file_state == 2) {
        replay_block_count = 2.0;
        file_state = 4;
      }
      if (file_state == 4 && replay_block_count / rate >= delay_total) {
        file_state = 8;
        drained = true;
      }
    }
    if (drained) break;
    // The unread tail of the last block and the last 200 bytes of its samples.
    zero_ring(last_pos + last_count + timf1_bytes - 200, (last_pos + ad_read_bytes) & timf1_mask);
    rx_input_block(timf1 + last_pos);
    if (kill_all_flag) break;
  }
  thread_leave(SELF);
}

}  // namespace ombrix
