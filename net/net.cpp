// The network's state and the stand-ins of the network, which is not built
// yet, and what it registers at start-up.
#include <unistd.h>

#include "frame/frame.h"
#include "input/input.h"
#include "net/net.h"
#include "params/params.h"

namespace ombrix {

std::atomic<int> net_sockets[NET_SOCKET_SLOTS];
int net_receiver_count = 0;
int net_errors = 0;
int net_freq_table[NET_FREQ_SLOTS];
int net_freq_time[NET_FREQ_SLOTS];
int net_markers[NET_FREQ_SLOTS];

// The network threads are not built yet: they only follow the protocol.
void net_raw_input_thread() { thread_protocol_only(THREAD_NET_RAW_INPUT); }
void net_fft1_input_thread() { thread_protocol_only(THREAD_NET_FFT1_INPUT); }
void net_server_thread() { thread_protocol_only(THREAD_NET_SERVER); }

// The network is not built yet: its screens say so, and a run that needs
// it goes back to the main menu.
void net_enable(int) { show_not_built("The network"); }
void net_start() {
  show_not_built("Network input and output");
  run_status = 1;
}

// Without the network no socket is open: a finished packet goes nowhere
// and no receiver reports.
void net_send_raw16() {}
void net_send_raw18() {}
void net_send_raw24() {}
void net_send_fft1() {}
void net_send_timf2() {}
void net_send_fft2() {}
void net_report_freqs() {}

void net_close_all() {
  for (auto &s : net_sockets) {
    int fd = s.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
}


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
