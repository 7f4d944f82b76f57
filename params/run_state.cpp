// The run state: what the current run is, the settings its keys change,
// and the recording in use.
#include "params/run_state.h"

namespace ombrix {

std::atomic<int> run_status{0};
std::atomic<int> work_state{0};
int run_mode = 0;
std::atomic<int> display_change_count{0};
std::atomic<int> run_started{0};
std::atomic<int> run_ready{0};
std::atomic<int> input_block_count{0};
int rx_input_thread_no = 0;
int use_bfo = 1;
int calibration_mode = 0;
int tune_buffer_bytes = 0;
std::atomic<int> ad_level_monitor{0}, delay_display{0};
std::atomic<int> fast_mode{0}, replay_pause{0};
std::atomic<int> spur_add_count{0}, spur_clear_count{0};

std::atomic<int> file_state{0};
std::atomic<int> rx_direction{1};
std::FILE *raw_file = nullptr;
uint8_t raw_file_cal_flags = 0;
int moon_tracking = 0;

}  // namespace ombrix
