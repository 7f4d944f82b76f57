// The first FFT: the next stretch of the raw input ring timf1 becomes one
// transform of fft1_size points per RF channel in the next slot of the fft1
// ring. The window and the first butterfly stage (for the radix-2 forms also
// the last) are merged into the pass that copies the samples out of timf1,
// so that the input is read once and the slot written once.
//
// Bin layout: with I/Q input slot bin k holds the complex conjugate of the
// windowed DFT at frequency index k - N/2; with real input bins 0 to N - 1
// run from 0 Hz to half the sampling rate (mirrored for direction -1), bin 0
// carrying the zero and Nyquist values, and only the processed range is
// written.
#include <cstring>
#include <type_traits>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

struct cpx {
  float re, im;
};

// Frame access into the ring: `first` is the word index of the transform's
// first frame, wrapped with the word mask.
template <class W>
struct frames {
  const W *words;
  unsigned mask;
  unsigned first;
  unsigned frame_words;
  float word(unsigned frame, unsigned w) const {
    return static_cast<float>(words[(first + frame * frame_words + w) & mask]);
  }
  cpx iq(unsigned frame, int channel) const {
    return {word(frame, 2 * channel), word(frame, 2 * channel + 1)};
  }
};

// Radix-2 DIF, first stage folded into the copy of channel `channel` out of
// the ring (radix2_fft1_input), `stride` floats per point of `work`.
template <class W>
void radix2_input(const fft1_setup &s, const frames<W> &f, int channel, float *work, int stride) {
  const int first = static_cast<int>(f.first + 2 * static_cast<unsigned>(channel));
  const int fw = static_cast<int>(f.frame_words), mask = static_cast<int>(f.mask);
  if constexpr (sizeof(W) == 2) {
    radix2_fft1_input_16(s.N, f.words, mask, first, fw, s.window, s.sincos, work, stride);
  } else {
    radix2_fft1_input_32(s.N, f.words, mask, first, fw, s.window, s.sincos, work, stride);
  }
}

// Radix-4 DIT, first stage folded into the bit-reversed gather of the
// windowed samples (one window value per sample), taken in reversal tiles so
// that the frames and window values read close together in time share cache
// lines.
template <class W>
void radix4_input(const fft1_setup &s, const frames<W> &f, int channel, float *out, int stride,
                  int offset) {
  const unsigned m = static_cast<unsigned>(s.N - 1);
  const uint16_t *permute = s.permute;
  const float *window = s.window;
  for_each_in_reversal_tiles(s.n, 4, [=](int i) {
    cpx v[4];
    for (int j = 0; j < 4; j++) {
      const unsigned r = permute[i + j] & m;
      const cpx x = f.iq(r, channel);
      const float w = window ? window[r] : 1.0f;
      v[j] = {w * x.re, w * x.im};
    }
    const cpx s01{v[0].re + v[1].re, v[0].im + v[1].im};
    const cpx d01{v[0].re - v[1].re, v[0].im - v[1].im};
    const cpx s23{v[2].re + v[3].re, v[2].im + v[3].im};
    const cpx d23{v[2].re - v[3].re, v[2].im - v[3].im};
    float *o = out + stride * i + offset;
    o[0] = s01.re + s23.re;
    o[1] = s01.im + s23.im;
    o[stride] = d01.re + d23.im;  // (A - B) - i (C - D)
    o[stride + 1] = d01.im - d23.re;
    o[2 * stride] = s01.re - s23.re;
    o[2 * stride + 1] = s01.im - s23.im;
    o[3 * stride] = d01.re - d23.im;  // (A - B) + i (C - D)
    o[3 * stride + 1] = d01.im + d23.re;
  });
}

// Copies one channel of a one-channel work array into its half of the
// slot's records.
void channel_into_slot(const float *work, int N, float *slot, int channel) {
  for (int k = 0; k < N; k++) {
    slot[4 * k + 2 * channel] = work[2 * k];
    slot[4 * k + 2 * channel + 1] = work[2 * k + 1];
  }
}

template <class W>
void fft1_iq_single(const fft1_setup &s, const frames<W> &f, float *slot, float *work) {
  for (int c = 0; c < s.rf; c++) {
    if (s.impl == 6) {
      float *out = s.rf == 1 ? slot : work;
      radix4_input(s, f, c, out, 2, 0);
      radix4_dit_passes(s.N, s.n, out, s.sincos);
      if (s.rf == 2) channel_into_slot(work, s.N, slot, c);
    } else {
      radix2_input(s, f, c, work, 2);
      if (s.impl == 7)
        radix2_dif_passes(s.N, s.n, work, s.sincos);
      else
        radix2_dif_passes_asm(s.N, s.n, work, s.sincos);
      radix2_fft1_output(s.N, s.n, work, 2, s.permute, slot + 2 * c, 2 * s.rf);
    }
  }
}

template <class W>
void fft1_iq_twin(const fft1_setup &s, const frames<W> &f, float *slot, float *work) {
  switch (s.impl) {
    case 9:
      for (int c = 0; c < 2; c++) radix2_input(s, f, c, work + 2 * c, 4);
      twin_radix2_dif_passes_asm(s.N, s.n, work, s.sincos);
      for (int c = 0; c < 2; c++) radix2_fft1_output(s.N, s.n, work + 2 * c, 4, s.permute, slot + 2 * c, 4);
      break;
    case 10:
      for (int c = 0; c < 2; c++) radix4_input(s, f, c, slot, 4, 2 * c);
      twin_radix4_dit_passes(s.N, s.n, slot, s.sincos);
      break;
    case 11: {
      const int mask = static_cast<int>(f.mask);
      const int start = static_cast<int>(f.first & f.mask);
      if constexpr (sizeof(W) == 2) {
        if (s.window)
          sse_fft1_input_win_16(s.N, s.n, f.words, mask, start, s.permute, s.window, slot);
        else
          sse_fft1_input_16(s.N, s.n, f.words, mask, start, s.permute, slot);
      } else {
        if (s.window)
          sse_fft1_input_win_32(s.N, s.n, f.words, mask, start, s.permute, s.window, slot);
        else
          sse_fft1_input_32(s.N, s.n, f.words, mask, start, s.permute, slot);
      }
      sse_twin_radix4_passes(s.N, s.n, slot, s.sincos);
      break;
    }
    default:
      break;
  }
}

// The real split-radix transform of 2N samples per channel. Direction +1:
// bin 0 := (r[N], r[0]), bin j := (r[2N - j], r[j]); direction -1 is the
// exact mirror k <-> N - k of that: bin 0 := (r[0], r[N]), bin k :=
// (r[N - k], r[N + k]), so that every bin is written once.
template <class W>
void fft1_real(const fft1_setup &s, const frames<W> &f, float *slot, float *work) {
  const int N = s.N, count = 2 * N, pf = 2 * s.rf;
  const unsigned pm = static_cast<unsigned>(count - 1);
  const int b0 = s.first_bin > 1 ? s.first_bin : 1;
  const int last = s.last_bin < N - 1 ? s.last_bin : N - 1;
  for (int c = 0; c < s.rf; c++) {
    // In reversal tiles, so that the values stored close together in time
    // share cache lines.
    const float *window = s.window;
    const uint16_t *permute = s.permute;
    auto gather = [&](auto windowed) {
      for_each_in_reversal_tiles(s.n + 1, 1, [=, &f](int j) {
        float v = f.word(static_cast<unsigned>(j), static_cast<unsigned>(c));
        if constexpr (decltype(windowed)::value) v *= window[j < N ? j : count - 1 - j];
        work[permute[j] & pm] = v;
      });
    };
    if (window)
      gather(std::true_type{});
    else
      gather(std::false_type{});
    real_split_radix_fft(work, count, s.n, s.sincos);
    const float *r = work;
    float *out = slot + 2 * c;
    if (s.direction >= 0) {
      out[0] = r[N];
      out[1] = r[0];
      for (int j = b0; j <= last; j++) {
        out[pf * j] = r[count - j];
        out[pf * j + 1] = r[j];
      }
    } else {
      out[0] = r[0];
      out[1] = r[N];
      for (int k = b0; k <= last; k++) {
        out[pf * k] = r[N - k];
        out[pf * k + 1] = r[N + k];
      }
    }
  }
}

template <class W>
void transform_words(const fft1_setup &s, const uint8_t *ring, int mask, int read_pos, float *slot,
                     float *work) {
  frames<W> f;
  f.words = reinterpret_cast<const W *>(ring);
  f.mask = static_cast<unsigned>(mask) / sizeof(W);
  f.frame_words = static_cast<unsigned>(s.frame_words);
  const unsigned frames_before = static_cast<unsigned>(s.iq ? s.interleave_points : 2 * s.interleave_points);
  f.first = (static_cast<unsigned>(read_pos) / sizeof(W) - frames_before * f.frame_words) & f.mask;
  const fft_implementation *impl = s.impl >= 0 && s.impl < FFT_IMPLEMENTATION_COUNT
                                       ? &fft_implementations[s.impl]
                                       : nullptr;
  if (impl == nullptr) return;
  if (!s.iq) {
    if (s.impl == 2) fft1_real(s, f, slot, work);
    return;
  }
  if (s.impl == 6 || s.impl == 7 || s.impl == 8) {
    fft1_iq_single(s, f, slot, work);
  } else if (s.rf == 2) {
    fft1_iq_twin(s, f, slot, work);
  }
}

}  // namespace

void fft1_transform_block(const fft1_setup &s, const uint8_t *ring, int mask, int read_pos,
                          float *slot, float *work) {
  if (s.words32)
    transform_words<int32_t>(s, ring, mask, read_pos, slot, work);
  else
    transform_words<int16_t>(s, ring, mask, read_pos, slot, work);
  if (s.iq) fft1_iq_correct(s, slot);
}

void fft1_iq_correct(const fft1_setup &s, float *slot) {
  const bool corr = s.iq_corr_on != 0 && s.iq_corr != nullptr;
  if (!corr && s.direction >= 0) return;
  const int N = s.N, pf = 2 * s.rf;
  const int m = s.mirror_margin > 0 ? s.mirror_margin : 1;
  for (int c = 0; c < s.rf; c++) {
    for (int k = m; k < N / 2; k++) {
      float *a = slot + pf * k + 2 * c;
      float *b = slot + pf * (N - k) + 2 * c;
      float ar = a[0], ai = a[1], br = b[0], bi = b[1];
      if (corr) {
        // A' = A - conj(B) C(N - k), B' = B - conj(A) C(k).
        const float *ck = s.iq_corr + pf * k + 2 * c;
        const float *cn = s.iq_corr + pf * (N - k) + 2 * c;
        const float nar = ar - (br * cn[0] + bi * cn[1]);
        const float nai = ai - (br * cn[1] - bi * cn[0]);
        const float nbr = br - (ar * ck[0] + ai * ck[1]);
        const float nbi = bi - (ar * ck[1] - ai * ck[0]);
        ar = nar;
        ai = nai;
        br = nbr;
        bi = nbi;
        if (s.direction >= 0) {
          a[0] = ar;
          a[1] = ai;
          b[0] = br;
          b[1] = bi;
          continue;
        }
      }
      // Direction -1: the bins trade places with their parts exchanged.
      a[0] = bi;
      a[1] = br;
      b[0] = ai;
      b[1] = ar;
    }
  }
}

fft1_setup fft1_setup_now() {
  fft1_setup s;
  s.impl = fft_version_implementation(FFT_STAGE_FFT1, fft1mode, genparm[FIRST_FFT_VERSION]);
  s.n = fft1_n;
  s.N = fft1_size;
  s.rf = ui.rx_rf_channels;
  s.iq = iq_input() ? 1 : 0;
  s.words32 = words32_input() ? 1 : 0;
  s.frame_words = bytes_per_fragment / (s.words32 ? 4 : 2);
  s.interleave_points = interleave_points;
  s.direction = rx_direction;
  s.first_bin = fft1_first_bin;
  s.last_bin = fft1_last_bin;
  s.iq_corr_on = (fft1_corr_state & 2) != 0 ? 1 : 0;
  s.mirror_margin = iq_mirror_margin;
  s.window = genparm[FIRST_FFT_WINDOW] != 0 ? fft1_window : nullptr;
  s.sincos = fft1_sincos;
  s.permute = fft1_permute;
  s.iq_corr = fft1_iq_corr;
  return s;
}

void fft1_transform() {
  const int slot_pos = fft1_write_pos;
  float *slot = fft1_float + slot_pos;
  fft1_transform_block(fft1_setup_now(), timf1, timf1_mask, timf1_read_pos, slot, fft1_work);
  if (net_sends(ui.network_flag, NET_FFT1) && net_fft1_buf != nullptr) {
    const int pos = net_fft1_pos;
    std::memcpy(net_fft1_buf + pos, slot, static_cast<size_t>(fft1_blockbytes));
    net_fft1_pos = (pos + fft1_blockbytes) & net_fft1_buf_mask;
  }
  timf1_read_pos = (timf1_read_pos + timf1_blockbytes) & timf1_mask;
  const int next = (slot_pos + fft1_block) & fft1_ring_mask;
  fft1_write_pos = next;
  fft1_write_index = next / fft1_block;
  if (fft1_valid_transforms != fft1_transform_mask) fft1_valid_transforms++;
}

}  // namespace ombrix
