// Network: multicast send and receive streams and the TCP control channel.
#pragma once

#include <atomic>

namespace ombrix {

void net_raw_input_thread();   // numbered thread 1
void net_fft1_input_thread();  // 2
void net_server_thread();      // 19

// Puts the network's routines into the tables of the layers below: the send
// routine of each stream and the frequency report for the input hand-off
// and the narrowband thread, and the close of every socket for
// stop_all_threads. Start-up calls it.
void register_net_routines();

// Closes every open socket; safe with nothing open.
void net_close_all();

// The main menu's network keys: 0 the set-up screen, -65536 toggles the
// network input, 65535 the network output (bits of ui.network_flag).
void net_enable(int what);
// Opens the sockets of the enabled streams at the start of a run; as a
// receiver it takes the sender's parameters and sizes the chain itself.
void net_start();
// The input block hand-off fills the packet of each send stream and calls
// its send routine when the packet is full; the routine sends the whole
// packet. A receiver reports its listening frequencies upstream.
void net_send_raw16();
void net_send_raw18();
void net_send_raw24();
void net_send_fft1();
void net_send_timf2();
void net_send_fft2();
void net_report_freqs();

inline constexpr int NET_SOCKET_SLOTS = 25;
inline constexpr int NET_FREQ_SLOTS = 32;
extern std::atomic<int> net_sockets[NET_SOCKET_SLOTS];
extern int net_receiver_count;
extern int net_errors;
extern int net_freq_table[NET_FREQ_SLOTS];
extern int net_freq_time[NET_FREQ_SLOTS];
extern int net_markers[NET_FREQ_SLOTS];

}  // namespace ombrix
