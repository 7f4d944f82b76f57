// What the network registers at start-up in the tables of the layers below.
#include "frame/frame.h"
#include "input/input.h"
#include "net/net.h"
#include "params/params.h"

namespace ombrix {

void register_net_routines() {
  input_hooks.net_send[NET_RAW16] = net_send_raw16;
  input_hooks.net_send[NET_RAW18] = net_send_raw18;
  input_hooks.net_send[NET_RAW24] = net_send_raw24;
  input_hooks.net_send[NET_FFT1] = net_send_fft1;
  input_hooks.net_send[NET_TIMF2] = net_send_timf2;
  input_hooks.net_send[NET_FFT2] = net_send_fft2;
  input_hooks.net_report_freqs = net_report_freqs;
  stop_all_hook = net_close_all;
}

}  // namespace ombrix
