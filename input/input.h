// Sample input, output and receiver hardware: the input threads, the input
// block hand-off, recordings, the audio output and its ring, the USB
// receivers and the converter units, and the A/D input test. The index of
// the folder:
//   soundcard.h   sound-card input and the sound-card set-up
//   hardware.h    the USB receivers as the rest of the program sees them
//   usb.h         the SDR-14, SDR-IQ and Perseus receivers
//   units.h       the parallel port, the converter units and the hand key
//   unit_tune.h   the unit calibration of ANALOG HARDWARE TUNE
//   handoff.h     the input block hand-off and the network packets it fills
//   recordings.h  raw recordings, the replay, WAV files, recording lists
//   output.h      the RX audio output, its ring and the stage delays
//   adtest.h      the A/D input test
//   run.h         what a run and the main menu use, and the hooks upward
#pragma once

#include "input/adtest.h"
#include "input/handoff.h"
#include "input/hardware.h"
#include "input/output.h"
#include "input/recordings.h"
#include "input/run.h"
#include "input/soundcard.h"
#include "input/unit_tune.h"
#include "input/units.h"
#include "input/usb.h"
