// The table of the numbered threads' bodies and the registration of every
// routine through which the layers below reach the ones above.
#include "app/app.h"
#include "calibration/calibration.h"
#include "eme/eme.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "tx/tx.h"
#include "tx/txchain.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

constexpr thread_body bodies[THREAD_MAX] = {
    soundcard_input_thread, net_raw_input_thread,  net_fft1_input_thread,
    rx_file_input_thread,   sdr14_input_thread,    rx_output_thread,
    screen_thread,          tx_input_thread,       tx_process_thread,
    wideband_dsp_thread,    narrowband_dsp_thread, user_command_thread,
    tx_test_thread,         tx_scope_thread,       ad_input_test_thread,
    iq_balance_thread,      pulse_level_thread,    filter_pulse_thread,
    unit_calibrate_thread,  net_server_thread,     perseus_input_thread};

// Who draws the screen while the current mode runs: the unit calibration in
// ANALOG HARDWARE TUNE, the A/D input test in SOUNDCARD TEST MODE, the TX
// test in TX TEST (its oscilloscope in the second stage, which redraws the
// screen whole), else the screen thread.
screen_owner screen_owner_of_mode() {
  if (run_mode == 9) return {THREAD_UNIT_CALIBRATE, false};
  if (run_mode == 8) return {THREAD_AD_INPUT_TEST, false};
  if (run_mode == 7)
    return run_status == -6 ? screen_owner{THREAD_TX_SCOPE, true}
                            : screen_owner{THREAD_TX_TEST, false};
  return {THREAD_SCREEN, false};
}

}  // namespace

void register_subsystems() {
  for (int n = 0; n < THREAD_MAX; ++n) thread_entries[n] = bodies[n];
  screen_owner_now = screen_owner_of_mode;
  // In the order of the layers, so that each reset and release of a run
  // comes after those of the layers below it.
  register_input_routines();
  register_narrowband_routines();
  register_net_routines();
  register_graph_windows();
  register_eme_routines();
  register_tx_routines();
  register_tx_chain_routines();
}

}  // namespace ombrix
