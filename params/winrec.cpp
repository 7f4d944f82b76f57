// Window-record files: every graph window keeps its position, size and
// display settings per mode in a parameter file of its own, named after the
// mode file (or the recording's parameter file) and the window's tag.
#include <cstdio>

#include "frame/frame.h"
#include "params/params.h"

namespace ombrix {

namespace {

// The keys of each record in file order, integers first, with the fields
// they fill.
const parfile_field ag_fields[] = {
    parfile_int("ytop", &ag.ytop), parfile_int("ybottom", &ag.ybottom),
    parfile_int("xleft", &ag.xleft), parfile_int("xright", &ag.xright),
    parfile_int("mode", &ag.mode), parfile_int("avgnum", &ag.avgnum),
    parfile_int("window", &ag.window), parfile_int("fit points", &ag.fit_points),
    parfile_int("delay", &ag.delay), parfile_int("check", &ag.check),
    parfile_float("min S/N", &ag.min_sn), parfile_float("search range", &ag.search_range),
    parfile_float("lock_range", &ag.lock_range), parfile_float("freq range", &ag.freq_range)};

// Each entry ties a key to the address of a field in the global wg, and both read_window_record
// and save_window_record go through this one table. A field added to the struct is not kept in the
// file until it has an entry here, made with the helper that matches its type.
const parfile_field wg_fields[] = {
    parfile_int("ytop", &wg.ytop), parfile_int("ybottom", &wg.ybottom),
    parfile_int("xleft", &wg.xleft), parfile_int("xright", &wg.xright),
    parfile_int("yborder", &wg.yborder),
    parfile_int("xpoints per pixel", &wg.xpoints_per_pixel),
    parfile_int("pixels per xpoint", &wg.pixels_per_xpoint),
    parfile_int("first xpoint", &wg.first_xpoint), parfile_int("xpoints", &wg.xpoints),
    parfile_int("avg1num", &wg.avg1num), parfile_int("spek avgnum", &wg.spek_avgnum),
    parfile_int("waterfall avgnum", &wg.waterfall_avgnum),
    parfile_int("spur_inhibit", &wg.spur_inhibit), parfile_int("check", &wg.check),
    parfile_float("yzero", &wg.yzero), parfile_float("yrange", &wg.yrange),
    parfile_float("wat. db zero", &wg.wat_db_zero), parfile_float("wat. db gain", &wg.wat_db_gain)};

// Keys are file text and not normalised between tables: it is "Oscill ON" here but "Oscill on" in
// cg_fields. Respelling a key changes what is written from then on, while files already on disk
// keep the old spelling.
const parfile_field bg_fields[] = {
    parfile_int("ytop", &bg.ytop), parfile_int("ybottom", &bg.ybottom),
    parfile_int("xleft", &bg.xleft), parfile_int("xright", &bg.xright),
    parfile_int("yborder", &bg.yborder), parfile_int("fft3 avgnum", &bg.fft3_avgnum),
    parfile_int("pixels/point", &bg.pixels_per_point), parfile_int("coh factor", &bg.coh_factor),
    parfile_int("delay points", &bg.delay_points), parfile_int("AGC flag", &bg.agc_flag),
    parfile_int("AGC attack", &bg.agc_attack), parfile_int("AGC release", &bg.agc_release),
    parfile_int("Waterfall avgnum", &bg.waterfall_avgnum),
    parfile_int("AFC2 range", &bg.afc2_range), parfile_int("AFC2 delay", &bg.afc2_delay),
    parfile_int("Mouse wheel step", &bg.mouse_wheel_step),
    parfile_int("Oscill ON", &bg.oscill_on), parfile_int("check", &bg.check),
    parfile_float("filter flat", &bg.filter_flat),
    parfile_float("filter curved", &bg.filter_curved), parfile_float("yzero", &bg.yzero),
    parfile_float("yrange", &bg.yrange), parfile_float("dB/pixel", &bg.db_per_pixel),
    parfile_float("yfac pwr", &bg.yfac_pwr), parfile_float("yfac log", &bg.yfac_log),
    parfile_float("bandwidth", &bg.bandwidth), parfile_float("first freq", &bg.first_freq),
    parfile_float("BFO freq", &bg.bfo_freq), parfile_float("Output gain", &bg.output_gain),
    parfile_float("Waterfall gain", &bg.waterfall_gain),
    parfile_float("Waterfall zero", &bg.waterfall_zero),
    parfile_float("Oscill gain", &bg.oscill_gain)};

// Since integers come first, settings that belong together are split: the timf2 display switches
// stand among the integers, their two gains at the end. A new setting goes into the group of its
// type, not beside its relatives.
const parfile_field hg_fields[] = {
    parfile_int("ytop", &hg.ytop), parfile_int("ybottom", &hg.ybottom),
    parfile_int("xleft", &hg.xleft), parfile_int("xright", &hg.xright),
    parfile_int("mode (dumb)", &hg.mode_dumb), parfile_int("mode (clever)", &hg.mode_clever),
    parfile_int("timf2 display", &hg.timf2_display),
    parfile_int("timf2 display lines", &hg.timf2_display_lines),
    parfile_int("timf2 display hold", &hg.timf2_display_hold),
    parfile_int("spek avgnum", &hg.spek_avgnum), parfile_int("limit (dumb)", &hg.limit_dumb),
    parfile_int("limit (clever)", &hg.limit_clever), parfile_int("check", &hg.check),
    parfile_float("factor (dumb)", &hg.factor_dumb),
    parfile_float("factor (clever)", &hg.factor_clever),
    parfile_float("sellim fft1 S/N", &hg.sellim_fft1_sn),
    parfile_float("sellim fft2 S/N", &hg.sellim_fft2_sn),
    parfile_float("timf2 display gain wk", &hg.timf2_display_gain_wk),
    parfile_float("timf2 display gain st", &hg.timf2_display_gain_st)};

// Position keys such as "ytop" recur in each table without a clash, because each record goes to a
// file of its own.
const parfile_field pg_fields[] = {
    parfile_int("ytop", &pg.ytop), parfile_int("ybottom", &pg.ybottom),
    parfile_int("xleft", &pg.xleft), parfile_int("xright", &pg.xright),
    parfile_int("adapt", &pg.adapt), parfile_int("avg", &pg.avg), parfile_int("check", &pg.check),
    parfile_float("angle", &pg.angle), parfile_float("c1", &pg.c1), parfile_float("c2", &pg.c2),
    parfile_float("c3", &pg.c3)};

// Integers only, and without the "check" entry that the tables above carry.
const parfile_field cg_fields[] = {
    parfile_int("ytop", &cg.ytop), parfile_int("ybottom", &cg.ybottom),
    parfile_int("xleft", &cg.xleft), parfile_int("xright", &cg.xright),
    parfile_int("Meter graph on", &cg.meter_graph_on), parfile_int("Oscill on", &cg.oscill_on)};

const parfile_field eg_fields[] = {
    parfile_int("ytop", &eg.ytop), parfile_int("ybottom", &eg.ybottom),
    parfile_int("xleft", &eg.xleft), parfile_int("xright", &eg.xright),
    parfile_int("minim", &eg.minim)};

// The frequencies are doubles because a float holds only about seven digits: 144123.456 would come
// back as about 144123.453.
const parfile_field fg_fields[] = {
    parfile_int("ytop", &fg.ytop), parfile_int("ybottom", &fg.ybottom),
    parfile_int("xleft", &fg.xleft), parfile_int("xright", &fg.xright),
    parfile_int("yborder", &fg.yborder), parfile_int("direction", &fg.direction),
    parfile_int("gain", &fg.gain), parfile_int("gain_inc", &fg.gain_inc),
    parfile_double("fq inc", &fg.fq_inc), parfile_double("freq", &fg.freq)};

const parfile_field mg_fields[] = {
    parfile_int("ytop", &mg.ytop), parfile_int("ybottom", &mg.ybottom),
    parfile_int("xleft", &mg.xleft), parfile_int("xright", &mg.xright),
    parfile_int("Scale type", &mg.scale_type), parfile_int("Avgnum", &mg.avgnum),
    parfile_int("Tracks", &mg.tracks), parfile_int("Check", &mg.check),
    parfile_float("ygain", &mg.ygain), parfile_float("yzero", &mg.yzero),
    parfile_float("Cal dBm", &mg.cal_dbm), parfile_float("Cal S-units", &mg.cal_s_units)};

// Here "freq" comes before "fq inc", the reverse of fg_fields, so the entries of one table cannot
// be copied over the other without changing the file order.
const parfile_field tg_fields[] = {
    parfile_int("ytop", &tg.ytop), parfile_int("ybottom", &tg.ybottom),
    parfile_int("xleft", &tg.xleft), parfile_int("xright", &tg.xright),
    parfile_int("ssbproc no", &tg.ssbproc_no), parfile_int("direction", &tg.direction),
    parfile_double("freq", &tg.freq), parfile_double("fq inc", &tg.fq_inc),
    parfile_double("band fq", &tg.band_fq)};

// One row per record. The fields pointer refers to a static table above and has lost its length,
// so count must travel with it.
struct window_record_def {
  const char *tag;
  int window_type;  // of the window_table
  const parfile_field *fields;
  int count;
};

// Takes the array by reference so that the compiler deduces its length: ag_fields gives 14. A
// plain pointer would not compile, and a count cannot fall out of step when a table grows.
template <size_t N>
constexpr int count_of(const parfile_field (&)[N]) {
  return static_cast<int>(N);
}

// The row number that callers pass is the index into this array, so the order is part of the
// interface: row 0 is "ag", row 9 is "tg". Moving a row would send callers to another window's
// file and fields.
const window_record_def window_records[WINREC_ROWS] = {
    {"ag", WIN_AFC, ag_fields, count_of(ag_fields)},
    {"wg", WIN_WIDE, wg_fields, count_of(wg_fields)},
    {"bg", WIN_BASEBAND, bg_fields, count_of(bg_fields)},
    {"hg", WIN_HIRES, hg_fields, count_of(hg_fields)},
    {"pg", WIN_POL, pg_fields, count_of(pg_fields)},
    {"cg", WIN_COHERENT, cg_fields, count_of(cg_fields)},
    {"eg", WIN_EME, eg_fields, count_of(eg_fields)},
    {"fg", WIN_FREQ_CONTROL, fg_fields, count_of(fg_fields)},
    {"mg", WIN_METER, mg_fields, count_of(mg_fields)},
    {"tg", WIN_TX, tg_fields, count_of(tg_fields)},
};

// Builds base, underscore and tag, so a base of "abc" with row 1 gives "abc_wg". False means that
// name must not be used: the row is out of range, there is no base name, or the result did not
// fit.
bool window_file_name(int row, char *name, size_t size) {
  if (row < 0 || row >= WINREC_ROWS) return false;
  // A recording's parameter file takes precedence over the mode. run_mode is range-checked before
  // it indexes the names, since it may lie outside the modes.
  const char *base = rec_parfile_name[0] != 0 ? rec_parfile_name
                     : (run_mode >= 0 && run_mode < MODE_COUNT) ? mode_parfile_names[run_mode]
                                                                 : nullptr;
  if (base == nullptr) return false;
  int n = std::snprintf(name, size, "%s_%s", base, window_records[row].tag);
  // snprintf returns the length it needed, even when it cut the text. With the callers' 88 bytes,
  // a base of 84 characters plus three for the suffix makes 87 and fits; 85 makes 88 and is
  // refused, so a shortened name never reaches another file.
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

// Null stands both for a name that could not be built and for a failed fopen. The mode goes
// straight to fopen, so "w" empties an existing file at once.
std::FILE *open_window_file(int row, const char *mode) {
  char name[88];
  if (!window_file_name(row, name, sizeof name)) return nullptr;
  return std::fopen(name, mode);
}

// Returns 1 when the file was accepted and 0 otherwise, also when no name could be built. This is
// the opposite sense of save_window_record, where 0 is success.
int read_window_record(int row) {
  char name[88];
  if (!window_file_name(row, name, sizeof name)) return 0;
  // Indexing is in range here because window_file_name has already refused a bad row.
  const window_record_def &d = window_records[row];
  return read_parfile(name, "r", d.fields, d.count).outcome == PARFILE_ACCEPTED ? 1 : 0;
}

// Returns 0 once the record has been written and 1 after reporting error 1164, which covers a bad
// row and a missing or overlong name as well as a file that cannot be opened.
int save_window_record(int row) {
  std::FILE *f = open_window_file(row, "w");
  if (f == nullptr) {
    omberr(1164);
    return 1;
  }
  const window_record_def &d = window_records[row];
  // Fields go out in table order and the trailer follows the last of them.
  write_parfile_fields(f, d.fields, d.count);
  write_parfile_trailer(f);
  return 0;
}

}  // namespace ombrix
