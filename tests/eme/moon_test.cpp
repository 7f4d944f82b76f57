// The moon's position and the polarisation offset against an independent
// ephemeris (ERFA, linked into this test only: the Moon98 lunar theory,
// precession and nutation of date, the apparent sidereal time and an
// observer on the WGS84 ellipsoid), and against the published values of
// Meeus, Astronomical Algorithms, example 47.a.
#include <gtest/gtest.h>

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "eme/eme.h"

namespace ombrix {
namespace {

constexpr double DEG = 180.0 / M_PI;
constexpr double RAD = M_PI / 180.0;
constexpr double EARTH_RADIUS_AU = 6378137.0 / ERFA_DAU;

// The Moon as ERFA sees it at a UTC clock time, for a station (degrees,
// + East): its geocentric and topocentric azimuth (from north through east)
// and elevation without refraction, the topocentric parallactic angle
// (radians), and its distance in Earth radii.
struct oracle_place {
  double geo_az, geo_el, az, el, pa, distance;
};

oracle_place oracle_moon(int64_t t, double lon_deg, double lat_deg) {
  double tai1, tai2, tt1, tt2;
  const double utc1 = 2440587.5, utc2 = static_cast<double>(t) / 86400.0;
  eraUtctai(utc1, utc2, &tai1, &tai2);
  eraTaitt(tai1, tai2, &tt1, &tt2);
  double pv[2][3];
  eraMoon98(tt1, tt2, pv);
  double rnpb[3][3], p[3];
  eraPnm06a(tt1, tt2, rnpb);
  eraRxp(rnpb, pv[0], p);
  // UT1 is taken as UTC: they differ by less than a second.
  const double gast = eraGst06a(utc1, utc2, tt1, tt2);
  const double lon = lon_deg * RAD, phi = lat_deg * RAD;
  oracle_place o{};
  o.distance = eraPm(p) / EARTH_RADIUS_AU;
  double ra, dec;
  eraC2s(p, &ra, &dec);
  eraHd2ae(eraAnpm(gast + lon - ra), dec, phi, &o.geo_az, &o.geo_el);
  double xyz[3];
  eraGd2gc(ERFA_WGS84, lon, phi, 0.0, xyz);
  const double c = std::cos(gast), s = std::sin(gast);
  double observer[3] = {(c * xyz[0] - s * xyz[1]) / ERFA_DAU, (s * xyz[0] + c * xyz[1]) / ERFA_DAU,
                        xyz[2] / ERFA_DAU};
  double topo[3];
  eraPmp(p, observer, topo);
  eraC2s(topo, &ra, &dec);
  const double ha = eraAnpm(gast + lon - ra);
  eraHd2ae(ha, dec, phi, &o.az, &o.el);
  o.pa = eraHd2pa(ha, dec, phi);
  return o;
}

moon_place program_moon(int64_t t, double lon_deg, double lat_deg, bool refraction = false) {
  return moon_at_station(moon_sky_at(t, 0), static_cast<float>(lon_deg),
                         static_cast<float>(std::cos(lat_deg * RAD)),
                         static_cast<float>(std::sin(lat_deg * RAD)), refraction);
}

// The difference of two angles in degrees, brought into -180 .. 180.
double angle_diff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

struct station {
  const char *name;
  double lon, lat;  // degrees, + East
};
constexpr station stations[] = {
    {"Stockholm", 18.07, 59.33}, {"Sydney", 151.21, -33.87}, {"Boston", -71.06, 42.36},
    {"Cape Town", 18.42, -33.92}, {"Quito", -78.47, -0.18},   {"Tromso", 18.96, 69.65},
    {"Tokyo", 139.69, 35.69},    {"Honolulu", -157.86, 21.31},
};

// Clock times from 1995 to 2045, 37 days, 5 hours and a bit apart, so that
// every phase of the moon and every hour of the day is met.
template <class F>
void for_each_time(F f) {
  for (int64_t t = 788918400; t < 2366755200; t += 37 * 86400 + 5 * 3600 + 1234) f(t);
}

// Meeus example 47.a: 1992 April 12 at 0 h dynamical time (59 s ahead of
// UTC then). The series gives the mean ecliptic place of date; the
// published apparent right ascension and declination include nutation
// and the true obliquity of the date, which the fixed obliquity does not
// follow (an arc minute here).
TEST(MoonPosition, TheEclipticAndEquatorialPlaceAgreeWithMeeusExample47a) {
  const int64_t t = utc_seconds_from(1992, 4, 12, 0, 0, 0) - 59;
  const moon_sky m = moon_sky_at(t, 0);
  double lambda = std::fmod(m.lambda * DEG, 360.0);
  if (lambda < 0.0) lambda += 360.0;
  EXPECT_NEAR(lambda, 133.162655, 1.0 / 60.0);
  EXPECT_NEAR(m.beta * DEG, -3.229126, 1.0 / 60.0);
  EXPECT_NEAR(m.ra * DEG, 134.688470, 1.5 / 60.0);
  EXPECT_NEAR(std::asin(m.sin_dec) * DEG, 13.768368, 1.5 / 60.0);
}

// The program's elevation takes the parallax of a moon at its mean
// distance (60.4 Earth radii) on a round Earth; compared with the
// ephemeris' geocentric place and the same parallax, the series, the
// sidereal time and the horizontal transformation agree within 2 arc
// minutes above 10 degrees elevation. The old day count, an hour late,
// put the moon about half a degree off.
TEST(MoonPosition, AzimuthAndElevationAgreeWithTheEphemerisWithinTwoArcMinutes) {
  double worst_el = 0.0, worst_az = 0.0;
  int compared = 0;
  for_each_time([&](int64_t t) {
    for (const station &s : stations) {
      const oracle_place o = oracle_moon(t, s.lon, s.lat);
      const double mean_parallax_el = o.geo_el - std::atan2(std::cos(o.geo_el), 60.4 - std::sin(o.geo_el));
      if (mean_parallax_el * DEG < 10.0) continue;
      const moon_place p = program_moon(t, s.lon, s.lat);
      const double del = (p.el - mean_parallax_el) * DEG * 60.0;
      // An arc minute of azimuth is less on the sky the higher the moon.
      const double daz = angle_diff(p.az * DEG, o.geo_az * DEG) * 60.0 * std::cos(o.geo_el);
      compared++;
      worst_el = std::max(worst_el, std::fabs(del));
      worst_az = std::max(worst_az, std::fabs(daz));
      ASSERT_LT(std::fabs(del), 2.0) << s.name << " t=" << t << " el " << o.geo_el * DEG;
      ASSERT_LT(std::fabs(daz), 2.0) << s.name << " t=" << t << " az " << o.geo_az * DEG;
    }
  });
  std::printf("%d places: worst elevation %.2f', azimuth %.2f'\n", compared, worst_el, worst_az);
  EXPECT_GT(compared, 1000);
}

// Against the ephemeris' own topocentric place the elevation differs
// further by the change of the parallax with the moon's true distance
// (55 to 64 Earth radii: up to 4.6 arc minutes at the horizon), which the
// program does not follow; beyond that allowance the 2 arc minutes hold.
TEST(MoonPosition, TheTopocentricPlaceDiffersOnlyByTheParallaxOfTheMoonsTrueDistance) {
  int compared = 0;
  for_each_time([&](int64_t t) {
    for (const station &s : stations) {
      const oracle_place o = oracle_moon(t, s.lon, s.lat);
      if (o.el * DEG < 10.0) continue;
      const moon_place p = program_moon(t, s.lon, s.lat);
      const double allowance =
          std::fabs(std::asin(1.0 / o.distance) - std::asin(1.0 / 60.4)) * std::cos(o.el) * DEG * 60.0;
      ASSERT_LT(std::fabs((p.el - o.el) * DEG * 60.0), 2.0 + allowance)
          << s.name << " t=" << t << " el " << o.el * DEG << " distance " << o.distance;
      ASSERT_LT(std::fabs(angle_diff(p.az * DEG, o.az * DEG) * 60.0 * std::cos(o.el)), 2.0)
          << s.name << " t=" << t;
      compared++;
    }
  });
  EXPECT_GT(compared, 1000);
}

// The "Tx pol" offset is twice the difference of the stations' angles
// (each the parallactic angle less 90 degrees), brought into 0 .. 180:
// against ERFA's parallactic angles within half a degree, with both
// stations' moon above 16 degrees (no refraction at the DX station).
TEST(MoonPosition, ThePolarisationOffsetFollowsTheParallacticAnglesWithinHalfADegree) {
  struct pair {
    station own, dx;
  };
  const pair pairs[] = {{stations[0], stations[2]}, {stations[1], stations[6]},
                        {stations[3], stations[0]}, {stations[4], stations[7]},
                        {stations[5], stations[2]}};
  int compared = 0;
  for_each_time([&](int64_t t) {
    for (const pair &q : pairs) {
      const oracle_place o1 = oracle_moon(t, q.own.lon, q.own.lat);
      const oracle_place o2 = oracle_moon(t, q.dx.lon, q.dx.lat);
      if (o1.el * DEG < 16.0 || o2.el * DEG < 16.0 || o1.el * DEG > 80.0 || o2.el * DEG > 80.0)
        continue;
      const moon_place own = program_moon(t, q.own.lon, q.own.lat);
      const moon_place dx = program_moon(t, q.dx.lon, q.dx.lat, true);
      const double got = tx_pol_degrees(own.pol, dx.pol, 0.0f);
      const double want = 2.0 * (o2.pa - o1.pa) * DEG;
      const double d = std::fmod(std::fabs(got - want), 180.0);
      ASSERT_LT(std::min(d, 180.0 - d), 0.5) << q.own.name << " to " << q.dx.name << " t=" << t;
      const int shown = tx_pol_shown(got);
      ASSERT_GE(shown, 0);
      ASSERT_LE(shown, 180);
      compared++;
    }
  });
  EXPECT_GT(compared, 100);
}

// What "Tx pol" shows of an offset: truncated, then brought into 0 .. 180.
TEST(MoonPosition, TheShownOffsetIsTruncatedThenBroughtIntoTheHalfCircle) {
  const struct {
    double degrees;
    int shown;
  } cases[] = {{0.0, 0}, {179.9, 179}, {180.0, 180}, {180.7, 180}, {181.0, 1}, {-0.5, 0},
               {-1.0, 179}, {-10.5, 170}, {359.0, 179}, {-359.9, 1}, {725.0, 5}};
  for (const auto &c : cases) EXPECT_EQ(tx_pol_shown(c.degrees), c.shown) << c.degrees;
}

// The refraction is the DX station's only, only between 0 and 16 degrees,
// and lifts the moon as the atmosphere does; the UTC correction moves the
// sidereal time alone.
TEST(MoonPosition, RefractionLiftsOnlyLowElevationsAndTheUtcCorrectionOnlyTurnsTheSky) {
  int low = 0, high = 0;
  for_each_time([&](int64_t t) {
    for (const station &s : stations) {
      const moon_place plain = program_moon(t, s.lon, s.lat, false);
      const moon_place refracted = program_moon(t, s.lon, s.lat, true);
      if (plain.el > 0.0f && plain.el < 0.27925f) {
        // The moon stands higher by the refraction, which Saemundsson's
        // formula gives for the true elevation h: 1.02 cot(h + 10.3 /
        // (h + 5.11)) arc minutes, degrees inside; the short formula of
        // the program keeps to it within an arc minute from 3 to 10
        // degrees.
        const double h = plain.el * DEG, lift = (refracted.el - plain.el) * DEG * 60.0;
        const double saemundsson = 1.02 / std::tan((h + 10.3 / (h + 5.11)) * RAD);
        EXPECT_GT(lift, 0.0);
        EXPECT_LT(lift, 40.0);
        if (h > 3.0 && h < 10.0) EXPECT_NEAR(lift, saemundsson, 1.0) << h;
        low++;
      } else if (plain.el >= 0.27925f || plain.el <= 0.0f) {
        EXPECT_EQ(refracted.el, plain.el);
        high++;
      }
      EXPECT_EQ(refracted.az, plain.az);
    }
  });
  EXPECT_GT(low, 20);
  EXPECT_GT(high, 20);
  const int64_t t = utc_seconds_from(2024, 6, 1, 3, 0, 0);
  const moon_sky m0 = moon_sky_at(t, 0), m2 = moon_sky_at(t, 2);
  EXPECT_EQ(m0.lambda, m2.lambda);
  EXPECT_EQ(m0.sin_dec, m2.sin_dec);
  EXPECT_EQ(m0.ra, m2.ra);
  // Two hours of sidereal time: 30.08 degrees.
  EXPECT_NEAR(angle_diff((m2.k - m0.k) * DEG, 0.0), 2.0 * 15.0410686, 0.01);
}

}  // namespace
}  // namespace ombrix
