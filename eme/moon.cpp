// The moon's position for the own and the DX station from the clock (a
// short trigonometric series of the lunar theory, a fixed obliquity and a
// linear sidereal time), the polarisation offset between the stations, and
// the EME window's moon lines that show them.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eme/eme.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "params/params.h"

namespace ombrix {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;
constexpr double RAD = 0.017453292519943295;
constexpr double DEG = 57.29577951308232;
// J2000.0, 2000-01-01 12:00 TT, in seconds since 1970 on the UTC clock:
// the epoch of the series' day count.
constexpr int64_t J2000_UNIX = 946728000;

double rev(double x) { return rev_to_radians(x); }

// The terms of the series: a coefficient in arcseconds and the multiples of
// l, F, D, l' in the argument of its sine.
struct term {
  int coefficient;
  signed char l, f, d, lp;
};

// Each row adds one sine: {-4586, 1, 0, -2, 0} stands for -4586 * sin(l - 2D). The order within a
// row must stay that of the struct's fields.
constexpr term longitude_terms[] = {
    {22640, 1, 0, 0, 0}, {-4586, 1, 0, -2, 0}, {2370, 0, 0, 2, 0},  {769, 2, 0, 0, 0},
    {-668, 0, 0, 0, 1},  {-412, 0, 2, 0, 0},   {-212, 2, 0, -2, 0}, {-206, 1, 0, -2, 1},
    {192, 1, 0, 2, 0},   {165, 0, 0, 2, -1},   {148, 1, 0, 0, -1},  {-125, 0, 0, 1, 0},
    {-110, 1, 0, 0, 1},  {-55, 0, 2, -2, 0},   {-45, 1, 2, 0, 0},   {40, 1, -2, 0, 0},
    {-38, 1, 0, -4, 0},  {36, 3, 0, 0, 0},     {-31, 2, 0, -4, 0},  {28, 1, 0, -2, -1},
    {-24, 0, 0, 2, 1},   {19, 1, 0, -1, 0},    {18, 0, 0, 1, 1},    {15, 1, 0, 2, -1},
    {14, 2, 0, 2, 0},    {14, 0, 0, 4, 0},     {-13, 3, 0, -2, 0},  {10, 2, 0, 0, -1},
    {9, 1, -2, -2, 0},   {-9, 2, 0, -2, 1},    {8, 0, 0, 2, -2},    {-8, 1, 0, 1, 0},
    {-8, 2, 0, 0, 1},    {-7, 0, 0, 0, 2},     {-7, 1, 0, -2, 2},   {-6, 1, -2, 2, 0},
    {-6, 0, 2, 2, 0},    {-4, 1, 0, -4, 1},    {-4, 2, 2, 0, 0},    {3, 1, 0, -3, 0},
    {3, 1, 0, 0, -2},    {3, 1, 0, -2, -2},    {-3, 1, 0, 2, 1},    {2, 0, 0, 4, -1},
    {-3, 2, 0, -4, 1},   {2, 2, 0, -1, 0},     {2, 1, 0, 4, 0},     {-2, 2, 0, -2, -1},
    {2, 4, 0, 0, 0},     {-2, 0, 2, -2, 1},
};

constexpr term latitude_terms[] = {
    {18461, 0, 1, 0, 0}, {1010, 1, 1, 0, 0},  {1000, 1, -1, 0, 0}, {-624, 0, 1, -2, 0},
    {-199, 1, -1, -2, 0}, {-167, 1, 1, -2, 0}, {117, 0, 1, 2, 0},  {62, 2, 1, 0, 0},
    {33, 1, -1, 2, 0},   {32, 2, -1, 0, 0},   {-30, 0, 1, -2, 1},  {-16, 2, 1, -2, 0},
    {15, 1, 1, 2, 0},    {12, 0, 1, -2, -1},  {-9, 1, -1, -2, 1},  {8, 0, 1, 2, -1},
    {7, 1, 1, 0, -1},    {-7, 1, 1, -2, 1},   {-7, 1, 1, -4, 0},   {6, 1, -1, 0, -1},
    {-6, 0, 1, 0, 1},    {-6, 0, 3, 0, 0},    {5, 0, 1, 0, -1},    {5, 0, 1, -1, 0},
    {-5, 0, 1, 1, 0},    {-5, 1, 1, 0, 1},    {-5, 1, -1, 0, 1},   {4, 3, 1, 0, 0},
    {-4, 0, 1, -4, 0},   {3, 1, -3, 0, 0},    {-3, 1, -1, -4, 0},  {2, 2, -1, 2, 0},
    {2, 1, -1, 2, -1},   {2, 2, -1, -2, 0},   {2, 3, -1, 0, 0},    {-2, 2, -1, -4, 0},
    {-2, 0, 3, -2, 0},
};

// The angles are in radians and the sum is in arcseconds, which the caller converts.
double series(const term *t, size_t n, double l, double f, double d, double lp) {
  double sum = 0.0;
  for (size_t i = 0; i < n; i++)
    sum += t[i].coefficient * std::sin(t[i].l * l + t[i].f * f + t[i].d * d + t[i].lp * lp);
  return sum;
}

}  // namespace

// Works in three steps: ecliptic longitude and latitude from the series, their turn into right
// ascension and declination, and the sidereal time that ties them to the rotating earth. The
// result holds for all stations at time t.
moon_sky moon_sky_at(int64_t t, int utc_correction) {
  moon_sky m{};
  const double d = static_cast<double>(t - J2000_UNIX) / 86400.0;
  const double u = static_cast<double>(t + 3600 * int64_t{utc_correction}) / 86400.0;
  // Whole days counted from 1950-01-01, which lies 7305 days before the start of the clock's count
  // in 1970; fday is the fraction of the current day.
  const double b = std::trunc(u + 7305.0);
  const double fday = u - std::trunc(u);

  // The mean arguments are kept in turns: a value at the epoch plus the turns per day. For l,
  // 0.03629 turns a day is one turn in about 27.55 days. rev drops the whole turns and gives
  // radians.
  const double l = rev(0.374897 + 0.03629164709 * d);
  const double F = rev(0.259091 + 0.0367481952 * d);
  const double D = rev(0.827362 + 0.03386319198 * d);
  const double N = rev(0.347343 - 0.00014709391 * d);
  const double Lp = rev(0.779072 + 0.00273790931 * d);
  const double lp = rev(0.993126 + 0.0027377785 * d);
  const double V = rev(0.505498 + 0.00445046867 * d);
  const double A = l + 16.0 * Lp - 18.0 * V;

  double sl = series(longitude_terms, std::size(longitude_terms), l, F, D, lp);
  sl += -11.0 * std::sin(A) + 9.0 * std::cos(A) + 7.0 * std::sin(N);
  sl += 4.0 * (1.0 + 0.000027378507871321012 * d) * (std::sin(A) + std::cos(A));
  // The factor is 1 / 1296000, arcseconds to turns; the mean longitude is added in turns before
  // the change to radians. The sum is not reduced to one turn, which the sines and cosines below
  // do not need.
  m.lambda = TWO_PI * (sl * 7.716049382716049e-7 + 0.03660110129 * d + 0.606434);

  double sb = series(latitude_terms, std::size(latitude_terms), l, F, D, lp);
  sb += -8.0 * std::sin(F + N);
  // Here the factor takes arcseconds straight to radians.
  m.beta = sb * 4.84813681109536e-6;

  const double cb = std::cos(m.beta), sbeta = std::sin(m.beta);
  // The constants 0.397821 and 0.917463 are the sine and cosine of the fixed obliquity, about
  // 23.44 degrees. x is the sine of the declination.
  const float x = static_cast<float>(cb * std::sin(m.lambda) * 0.397821 + sbeta * 0.917463);
  const double delta = std::asin(x);
  m.sin_dec = x;
  m.cos_dec = static_cast<float>(std::cos(delta));
  float alpha = static_cast<float>(
      std::atan2(cb * std::sin(m.lambda) * 0.917463 - sbeta * 0.397821, std::cos(m.lambda) * cb));
  if (alpha < 0.0f) alpha = static_cast<float>(alpha + TWO_PI);
  m.ra = alpha;

  const double g = 0.0657098232 * b;
  // Sidereal time in hours. The gain of the whole days is reduced to below 24 before the cast,
  // since a float would lose precision on the large unreduced figure.
  const float s = static_cast<float>(g - 24.0 * std::trunc(g / 24.0) + 24.0657098232 * fday +
                                     6.67170278);
  // Hours become radians with pi / 12, and taking off the right ascension leaves the moon's hour
  // angle at longitude 0.
  m.k = static_cast<float>((s + 0.00029 * std::sin(0.211417 - (b + fday) * 0.00092422)) *
                               0.2617993877991494 -
                           alpha);
  return m;
}

moon_place moon_at_station(const moon_sky &m, float lon, float cos_lat, float sin_lat,
                           bool refraction) {
  moon_place p{};
  // This is the local hour angle with its sign reversed: positive while the moon is east of the
  // meridian, so that sin(h) gives the azimuth its eastern sign.
  const float h = static_cast<float>(-lon * RAD - m.k);
  const float s = static_cast<float>(cos_lat * std::cos(h) * m.cos_dec + m.sin_dec * sin_lat);
  const float c = static_cast<float>(std::sqrt(1.0 - double{s} * s));
  double e = std::atan2(s, c);
  const double sa = m.cos_dec * std::sin(h) / std::sqrt(1.0 - double{s} * s);
  const double ca = m.sin_dec / (c * cos_lat) - (sin_lat / cos_lat) * (s / c);
  double a = std::atan2(sa, ca);
  if (a < 0.0) a += TWO_PI;
  // The series gives directions from the earth's centre. This takes off the parallax for a moon
  // 60.4 earth radii away: about 0.95 degrees at the horizon and nothing at the zenith. It must
  // come before the refraction, which depends on the elevation seen at the station.
  e -= std::atan2(std::cos(e), 60.4 - std::sin(e));
  // Refraction is added only from the horizon up to about 16 degrees.
  if (refraction && e > 0.0 && e < 0.27925) {
    const float z = static_cast<float>(PI / 2 - e);
    const float y = static_cast<float>(std::sin(0.9967614 * z) * 0.9986047);
    const double r = std::atan2(y, std::sqrt(1.0 - double{y} * y));
    // The refraction lifts the moon: the correction is added.
    e += ((z - r) * 196.5411 - z * 0.6393802) * 0.00104329;
  }
  // pp / zz is the tangent of the polarisation angle. With the moon on the meridian zz goes to
  // zero, so q keeps its preset of a quarter turn instead of being divided out.
  const double zz = sa * cos_lat;
  const double pp = std::cos(e) * sin_lat - cos_lat * std::cos(a) * std::sin(e);
  float q = 1.5707964f;
  if (std::fabs(zz) >= 0.0001 * std::fabs(pp))
    q = static_cast<float>(std::atan2(static_cast<float>(pp / zz), 1.0f));
  p.az = static_cast<float>(a);
  p.el = static_cast<float>(e);
  p.pol = q;
  return p;
}

double tx_pol_degrees(float pol_own, float pol_dx, float ellipse_angle) {
  // The doubling also makes a jump of pi in either angle, as happens at the meridian, a full 360
  // degrees, which tx_pol_shown folds away.
  return 2.0 * (double{pol_dx} - pol_own) * DEG + ellipse_angle;
}

// Folds an angle into 0 to 180, both ends included: -30 gives 150, 190 gives 10, and 360 gives
// 180.
int tx_pol_shown(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  // The limit is a multiple of 180, so the folded result stays the same while the value fits an
  // int and the loops below stay short.
  int n = static_cast<int>(std::fmod(degrees, 180.0 * 1024));
  while (n < 0) n += 180;
  while (n > 180) n -= 180;
  return n;
}

namespace {

// One moon line of the large window: "az=%.1f el=%.1f", cut to 17 characters.
void moon_line(int x, int y, const moon_place &p) {
  char text[64];
  // The trailing blanks wipe what a longer earlier figure left behind. The widest usual text,
  // "az=359.9 el=-89.9", fills the 17 characters exactly.
  std::snprintf(text, sizeof text, "az=%.1f el=%.1f      ", p.az * DEG, p.el * DEG);
  text[17] = 0;
  screen_text_px(x, y, text);
}

}  // namespace

void update_moon_position() {
  // Nothing is drawn while a list of several matches stands where "Tx pol" would go, or while the
  // window is being dragged.
  if (dx_match_count >= 2 || eg_dragging != 0 || own_info_state != 2) return;
  // One sky position serves both stations, so their angles belong to the same second. The sines
  // and cosines of latitude must have been set before, by make_eg_window for the own station and
  // select_locator for the DX station.
  const moon_sky m = moon_sky_at(utc_seconds(), own_info.utc_correction);
  const moon_place own = moon_at_station(m, own_info.longitude, own_cos_lat, own_sin_lat, false);
  const int x = text_width / 2 + eg.xleft;
  set_text_colour(7);
  moon_line(x, eg.ytop + 2, own);
  if (dx_selected != 0) {
    const moon_place dx = moon_at_station(m, dx_lon, dx_cos_lat, dx_sin_lat, true);
    set_text_colour(10);
    moon_line(x, eg.ytop + text_height + 1, dx);
    set_text_colour(7);
    // The offset between the two stations plus the angle of the ellipse
    // the polarisation graph drew last (0 without two rf channels).
    char text[32];
    std::snprintf(text, sizeof text, "Tx pol %d   ",
                  tx_pol_shown(tx_pol_degrees(own.pol, dx.pol, pol_angle.load())));
    screen_text_px(static_cast<int>(eg.xleft + 1.5 * text_width), text_height / 2 + eg_boxes[6].y2,
                   text);
  }
  moon_update_hook();
}

}  // namespace ombrix
