// Moon tracking and the EME station database: the own station and the
// locator arithmetic, the station table and its files, the EME window and
// the moon's position and polarisation offset.
#pragma once

#include <cstdint>

#include "frame/frame.h"

namespace ombrix {

// Puts the subsystem's routines into the tables of the layers below: the
// release of the station table with the run's memory, the EME window's
// press, help and outline routines and the moon position's screen job.
// Start-up calls it.
void register_eme_routines();

// The files of the subsystem, in the folder "emedir/" of the working
// directory.
inline constexpr const char *EME_DIRECTORY = "emedir/";
inline constexpr const char *OWN_INFO_FILE = "emedir/own_info";
inline constexpr const char *DX_DATA_FILE = "emedir/ombrix_dxdata";
inline constexpr const char *LOCATION_ERRORS_FILE = "emedir/location_errors.txt";

// ---------------------------------------------------------------- eme/locator.cpp
// The own station's record, in the order of the lines of "own_info".
struct own_info_record {
  int32_t auto_init;       // 1: load the whole record at start-up and track the moon
  int32_t utc_correction;  // hours added to UTC for the sidereal time, -23 .. 23
  float latitude;          // degrees, + North
  float longitude;         // degrees, + East
};
// Written by the driver thread (start-up read and key M), read by the EME
// window in the driver and narrowband threads and by the moon position in
// the screen thread while a run lasts.
extern own_info_record own_info;
extern const char *const own_info_keys[4];
// 0 no usable record, 1 "Auto init" 0 and nothing more read (start-up
// only), 2 the whole record loaded. Written by the driver thread.
extern int own_info_state;
// The working locator (six characters and a NUL) and the centre of its
// subsquare (degrees, + East, + North). Written by the thread that
// converts: the driver thread (own station, station lists) or the
// narrowband thread (the EME window's DX selection).
extern char locator_text[8];
extern float locator_lon, locator_lat;

// Reads "own_info" into own_info and sets own_info_state; a complete record
// also sets locator_text. A malformed file shows "Data error in file %s"
// and waits for a key.
void read_own_info();
// The six locator characters of a position (+ East, + North) into
// locator_text; the NUL after them is not touched.
void make_locator(float lon, float lat);
// Normalises locator_text in place (clamping what is out of range) and sets
// locator_lon and locator_lat to the centre of its subsquare.
void locator_to_position();
// Great-circle distance (km) and bearing (radians clockwise from north, due
// north 2 pi, 0 when closer than 5 km) from point 1 to point 2 (degrees,
// + North, + East).
void distance_bearing(float &distance, float &bearing, float lat1, float lon1, float lat2,
                      float lon2);
// (x - trunc(x)) x 2 pi: revolutions to radians, negative x negative.
double rev_to_radians(double x);
// Writes own_info to "own_info"; false when the file cannot be created.
bool write_own_info();

// ---------------------------------------------------------------- eme/stations.cpp
// One station of the table: the call padded with blanks (no terminator),
// longitude + West and latitude + North in degrees, 1000 when missing.
struct dx_station {
  char call[12];
  float lon;
  float lat;
};
static_assert(sizeof(dx_station) == 20, "the station record is 20 bytes");
inline constexpr float DX_MISSING = 1000.0f;
inline constexpr int DX_BUILD_ROOM = 10000;  // records while building
inline constexpr int DX_BUILD_MAX = 9999;    // stations a build may hold
inline constexpr int DX_LOAD_MAX = 10000;    // stations a loaded table may hold
// The station table (null when none is in memory) and its records in use.
// Written by the driver thread (the build of key M, the load when a run's
// EME window is made) and freed with the run's memory; read by the EME
// window's call search in the narrowband thread.
extern dx_station *dx_table;
extern int dx_count;

// Key M: the own-station editor, then the build of the station table.
void setup_eme_database();
// The build alone: reads the station lists of "emedir/", merges, sorts and
// writes "ombrix_dxdata" and "own_info"; frees the table at the end. False
// after an internal error.
bool build_station_table();
// Merges the record at dx_count into an earlier record of the same call
// (dx_count is then one less, so that the caller's increment reuses the
// slot), noting a conflict in "location_errors.txt".
void merge_dx_station();
// Loads "ombrix_dxdata" into dx_table; false after an internal error.
bool load_station_table();

// ---------------------------------------------------------------- eme/eme_window.cpp
// The EME window's boxes: 0 to 3 the edges, 4 the minimise button, 5 the
// locator field, 6 the call field (-1 in the small window).
inline constexpr int EG_BOXES = 7;
// Written by the window's maker and mouse routines (driver thread while a
// run is set up, then the narrowband thread), read by the moon position in
// the screen thread and by the window help.
extern box eg_boxes[EG_BOXES];
extern int eg_shows_buttons;  // 1 while the large window shows boxes 5 and 6
extern int eg_slot;
extern int eg_dragging;
// The DX selection (narrowband thread, under a paused screen thread; read
// by the moon position).
extern int dx_selected;
extern float dx_lat, dx_lon, dx_cos_lat, dx_sin_lat, dx_distance, dx_bearing;
extern char dx_locator[8];
extern char dx_call[13];
extern int dx_matches[6];
extern int dx_match_count;
extern float own_cos_lat, own_sin_lat;
// Set by a DX selection so that the next moon update follows at once
// (narrowband thread).
void dx_selection_changed();

void init_eg_window();  // the EME window of a receive run
void make_eg_window(int erase);
void eg_mouse_press();
void eg_mouse_continue();
void eg_locator_entered();
void eg_call_entered();
void eg_show_matches();
void eg_help();
// The window's press, help and outline routines and the moon position's
// screen job into the tables of the layers below.
void register_eme_window();
// The stations of the table matching a call pattern (wildcards '*' and
// '?'), at most `room` of them in table order, into `found`; their number.
int find_dx_matches(const char *pattern, int length, int *found, int room);
// Simplifies a call pattern in place (each run of wildcards holding a '*'
// becomes one '*'); the new length.
int simplify_call_pattern(char *pattern, int length);

// ---------------------------------------------------------------- eme/moon.cpp
// The moon's equatorial place for the clock t (seconds since 1970 UTC): the
// sine of the declination, its cosine, and the base angle K of the hour
// angle (sidereal time minus right ascension) on the clock corrected by
// utc_correction hours. The ecliptic longitude and latitude are kept for
// the tests of the series.
struct moon_sky {
  double lambda, beta;  // ecliptic longitude and latitude, radians
  float sin_dec, cos_dec, ra, k;
};
moon_sky moon_sky_at(int64_t t, int utc_correction);
// The moon at a station (longitude degrees + East, cosine and sine of the
// latitude): azimuth and elevation in radians after the parallax (and the
// refraction when asked), and the station's polarisation angle.
struct moon_place {
  float az, el, pol;
};
moon_place moon_at_station(const moon_sky &m, float lon, float cos_lat, float sin_lat,
                           bool refraction);
// The transmit polarisation offset in degrees before it is brought into
// 0 .. 180: twice the difference of the two stations' polarisation angles
// (radians) plus the polarisation graph's ellipse angle (degrees); and the
// whole degrees "Tx pol" shows of it (truncated, then brought into 0 .. 180).
double tx_pol_degrees(float pol_own, float pol_dx, float ellipse_angle);
int tx_pol_shown(double degrees);
// Screen job 26 and the EME window after a mouse action: the moon lines
// and "Tx pol" of the large window.
void update_moon_position();

}  // namespace ombrix
