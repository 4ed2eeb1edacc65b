// The moon computation against independent ephemerides (liberfa and a
// table from python3-ephem), and the locator and great-circle routines.
#include <gtest/gtest.h>

#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphs/graph_setup.h"
#include "graphs/moon_position.h"
#include "graphs/station_info.h"

namespace {

// Multiplying by this turns radians into degrees and dividing by it turns degrees into radians;
// both directions are used below.
constexpr double deg = 180.0 / M_PI;

// The reference: the Moon's mean right ascension and declination of date
// and Greenwich mean sidereal time, from liberfa, at UTC seconds t.
struct erfa_moon {
  // ra, dec and gmst are in radians. The distance is in equatorial Earth radii of 6378137 m, about
  // 60 for the Moon, so the parallax formulas can use a station radius of 1.
  double ra, dec, distance_earth_radii, gmst;
};

erfa_moon reference_moon(int64_t t)
{
  // 2440587.5 is the Julian date of the Unix epoch, 1970-01-01 at 0h: t = 86400 gives 2440588.5.
  const double jd = 2440587.5 + double(t) / 86400.0;
  int y, m, d;
  double fd, dat;
  // eraDat wants a calendar date and a day fraction, so the Julian date is split first; dat
  // becomes TAI minus UTC in seconds.
  eraJd2cal(jd, 0.0, &y, &m, &d, &fd);
  eraDat(y, m, d, fd, &dat);
  // Terrestrial time runs 32.184 s ahead of TAI. With dat = 37 the shift is 69.184 s, in which the
  // Moon moves about 0.01 degree.
  const double tt = jd + (32.184 + dat) / 86400.0;
  double pv[2][3], rbp[3][3], p[3];
  // pv[0] is the geocentric position in au, pv[1] the velocity, which is not used.
  eraMoon98(tt, 0.0, pv);
  // The series are of date: precession to the mean equator and equinox of
  // date, or 0.35 degrees of it would be in the comparison.
  eraPmat06(tt, 0.0, rbp);
  // The matrix holds frame bias and precession but no nutation, so the place is referred to the
  // mean equinox, as the mean sidereal time below is.
  eraRxp(rbp, pv[0], p);
  erfa_moon r;
  // atan2 gives -pi to pi; eraAnp brings it into 0 to 2 pi.
  r.ra = eraAnp(std::atan2(p[1], p[0]));
  r.dec = std::atan2(p[2], std::hypot(p[0], p[1]));
  r.distance_earth_radii = eraPm(p) * ERFA_DAU / 6378137.0;
  // UTC stands in for UT1 here. The two differ by less than 0.9 s while leap seconds are kept,
  // which the 1.5 s tolerance of the sidereal time test covers.
  r.gmst = eraGmst06(jd, 0.0, tt, 0.0);
  return r;
}

// Instants every 37.3 days from 1995 to past 2045: every phase, node and
// season, and the 64-bit clock past 2038.
std::vector<int64_t> test_instants()
{
  std::vector<int64_t> v;
  // One step is 37 days 8 h 24 min 1 s, so the time of day shifts from one instant to the next as
  // well as the date. The loop yields 500 instants.
  for (int64_t t = 788918400; t < 2400000000; t += 3222720 + 4321) v.push_back(t);
  return v;
}

// The signed difference a - b in radians, folded into -pi to pi, so that angles on either side of
// north or of 0 h compare as close: 359 and 1 degrees give -2, not 358. fmod keeps the sign of its
// dividend, hence a correction in each direction.
double angle_difference(double a, double b)
{
  double d = std::fmod(a - b, 2 * M_PI);
  if (d > M_PI) d -= 2 * M_PI;
  if (d < -M_PI) d += 2 * M_PI;
  return d;
}

TEST(MoonPosition, RightAscensionAndDeclinationOfDateAgreeWithErfa)
{
  double worst_ra = 0, worst_dec = 0;
  for (int64_t t : test_instants()) {
    double ra, sin_dec, cos_dec;
    moon_equatorial(t, 0, &ra, &sin_dec, &cos_dec);
    const erfa_moon r = reference_moon(t);
    const double dec = std::atan2(sin_dec, cos_dec);
    // A step in right ascension shrinks on the sky with the cosine of the declination; the factor
    // makes this error an arc comparable with e_dec.
    const double e_ra = std::fabs(angle_difference(ra, r.ra)) * std::cos(r.dec) * deg;
    const double e_dec = std::fabs(dec - r.dec) * deg;
    worst_ra = std::fmax(worst_ra, e_ra);
    worst_dec = std::fmax(worst_dec, e_dec);
    EXPECT_LT(e_ra, 0.05) << "t=" << t;
    EXPECT_LT(e_dec, 0.05) << "t=" << t;
    EXPECT_GE(ra, 0);
    EXPECT_LT(ra, 2 * M_PI);
  }
  RecordProperty("worst_ra_cos_dec_deg", std::to_string(worst_ra));
  RecordProperty("worst_dec_deg", std::to_string(worst_dec));
}

TEST(MoonPosition, TheHourCorrectionMovesTheClockOfBothSeriesAndSiderealTime)
{
  // A clock one hour slow, corrected by +1, gives the Moon of the true
  // instant.
  const int64_t t = 1700000000;
  double ra0, s0, c0, ra1, s1, c1;
  moon_equatorial(t, 0, &ra0, &s0, &c0);
  moon_equatorial(t - 3600, 1, &ra1, &s1, &c1);
  EXPECT_NEAR(ra0, ra1, 1e-9);
  EXPECT_NEAR(s0, s1, 1e-7);
  EXPECT_NEAR(sidereal_time(t, 0), sidereal_time(t - 3600, 1), 1e-9);
}

TEST(MoonPosition, SiderealTimeAgreesWithMeanSiderealTime)
{
  // A second of time is 15 arcseconds of rotation, so the limit of 1.5 s is 22.5 arcseconds.
  const double second_of_time = 2 * M_PI / 86400;
  for (int64_t t : test_instants()) {
    const double mine = sidereal_time(t, 0);
    const double theirs = reference_moon(t).gmst;
    EXPECT_LT(std::fabs(angle_difference(mine, theirs)), 1.5 * second_of_time) << "t=" << t;
  }
}

// Azimuth and elevation of the own pipeline at a station.
void own_horizontal(int64_t t, double lat, double lon, double* az, double* el)
{
  double ra, s, c;
  moon_equatorial(t, 0, &ra, &s, &c);
  // The latitude goes through float, so its sine and cosine have the precision of the float
  // station globals that the view test sets. The longitude is handed on in degrees.
  const float phi = float(lat / deg);
  moon_horizontal(sidereal_time(t, 0), ra, s, c, std::cos(phi), std::sin(phi), lon, az, el);
}

// The moon overhead stands at 90 degrees elevation, whatever rounding
// does to the sine of its elevation there.
TEST(MoonPosition, TheMoonAtTheZenithHasAnElevationOf90Degrees)
{
  for (double lat : {-27.99216, -89.9775, 0.0, 52.5}) {
    // Sidereal time equals right ascension and the longitude is 0, so the hour angle is 0; with
    // the declination equal to the latitude the Moon is exactly overhead. Parallax acts along the
    // vertical and leaves 90 degrees unchanged.
    const double p = lat / deg;
    double az = -1, el = -1;
    moon_horizontal(0.3, 0.3, std::sin(p), std::cos(p), std::cos(p), std::sin(p), 0, &az, &el);
    EXPECT_NEAR(el * deg, 90, 1e-6) << lat;
    // Azimuth has no meaning at the zenith, so any value in range passes; a NaN fails both
    // comparisons.
    EXPECT_TRUE(az >= 0 && az < 2 * M_PI) << lat << " az " << az;
  }
}

// Degrees, north and east positive.
struct station_case {
  double lat, lon;
};
const station_case erfa_stations[] = {{59.33, 18.07}, {-33.87, 151.21}, {40.71, -74.01}, {-54.8, -68.3},
                                      {0.5, 100.2},   {71.3, -156.8},   {35.0, 179.9},   {-12.0, -179.9}};

TEST(MoonPosition, TopocentricAzimuthAndElevationAgreeWithErfa)
{
  for (int64_t t : test_instants()) {
    const erfa_moon r = reference_moon(t);
    for (const station_case& s : erfa_stations) {
      double az, el, raz, rel;
      own_horizontal(t, s.lat, s.lon, &az, &el);
      // The local hour angle is Greenwich sidereal time plus east longitude less right ascension.
      // The result is still geocentric until the parallax is taken off.
      eraHd2ae(r.gmst + s.lon / deg - r.ra, r.dec, s.lat / deg, &raz, &rel);
      // Parallax of a spherical Earth with the true distance.
      rel -= std::atan2(std::cos(rel), r.distance_earth_radii - std::sin(rel));
      EXPECT_LT(std::fabs(el - rel) * deg, 0.15) << "t=" << t << " lat=" << s.lat;
      // Near the zenith a tiny shift on the sky swings the azimuth widely, so it is not compared
      // there.
      if (rel * deg > 85) continue;
      // The limit grows as the circles of equal elevation shrink: 0.2 degrees at 60 degrees
      // elevation. Parallax on a spherical Earth moves the Moon only vertically, so raz needs no
      // correction.
      EXPECT_LT(std::fabs(angle_difference(az, raz)) * deg, 0.1 / std::cos(rel))
          << "t=" << t << " lat=" << s.lat;
      EXPECT_GE(az, 0);
      EXPECT_LT(az, 2 * M_PI);
    }
  }
}

// The table of tests/graphs/data/moon_reference.txt.
struct ephem_row {
  // UTC seconds since 1970, then four angles in degrees.
  int64_t t;
  double lat, lon, az, el;
};

// Gives an empty vector when the file cannot be opened; the caller's check of the row count turns
// that into a failure.
std::vector<ephem_row> read_ephem_table()
{
  std::vector<ephem_row> rows;
  // The macro must be a string literal, as it is joined to the path at compile time; an absolute
  // one makes the test independent of the working directory.
  FILE* f = fopen(TARVIK_SOURCE_DIR "/tests/graphs/data/moon_reference.txt", "r");
  if (f == nullptr) return rows;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    ephem_row r;
    // %lld needs a long long, which int64_t is not on every platform.
    long long t;
    if (sscanf(line, "%lld %lf %lf %lf %lf", &t, &r.lat, &r.lon, &r.az, &r.el) != 5) continue;
    r.t = t;
    rows.push_back(r);
  }
  fclose(f);
  return rows;
}

TEST(MoonPosition, AzimuthAndElevationAgreeWithTheEphemTable)
{
  const std::vector<ephem_row> rows = read_ephem_table();
  // Without this check a missing file would pass with no comparison made, and a malformed line,
  // which the reader skips, would go unnoticed.
  ASSERT_EQ(rows.size(), 56u);
  for (const ephem_row& r : rows) {
    double az, el;
    own_horizontal(r.t, r.lat, r.lon, &az, &el);
    EXPECT_LT(std::fabs(el * deg - r.el), 0.15) << "t=" << r.t << " lat=" << r.lat;
    if (r.el > 85) continue;
    // Folds the difference into -180 to 180: 359.9 against 0.1 gives 359.8 + 540 = 899.8, then
    // 179.8, then -0.2. Adding 540 keeps the dividend of fmod positive.
    double daz = std::fmod(az * deg - r.az + 540.0, 360.0) - 180.0;
    EXPECT_LT(std::fabs(daz), 0.1 / std::cos(r.el / deg)) << "t=" << r.t << " lat=" << r.lat;
  }
}

// Standard refraction for an apparent altitude h in degrees, arcminutes.
double bennett_refraction(double h) { return 1.0 / std::tan((h + 7.31 / (h + 4.4)) / deg); }

TEST(MoonPosition, LowElevationCorrectionIsTheStandardRefractionBelowSixteenDegrees)
{
  for (double h = 0.05; h < 16.0; h += 0.05) {
    const double e = h / deg;
    // The function returns the lowered elevation, so the difference is the refraction itself, here
    // in arcminutes.
    const double term = (e - low_elevation_correction(e)) * deg * 60;
    EXPECT_NEAR(term, bennett_refraction(h), 0.7) << "h=" << h;
  }
  // Just above the horizon the full 33.8 arcminutes come off, while an elevation of exactly 0 is
  // returned as it is: the function jumps there.
  EXPECT_NEAR((1e-9 - low_elevation_correction(1e-9)) * deg * 60, 33.8, 0.1);
  // Outside 0 < e < 0.27925 nothing changes.
  for (double e : {0.0, -0.01, -0.2, 0.27925, 0.3, 1.2}) EXPECT_EQ(low_elevation_correction(e), e) << e;
}

TEST(MoonPosition, PolarisationAngleIsTheParallacticAngleTurnedByNinetyDegrees)
{
  // Fed one hour angle and declination, steps 8 and 9 against liberfa.
  struct pol_case {
    double ha, dec, lat_own, lat_dx;
  };
  const pol_case cases[] = {{0.3, 0.2, 0.9, -0.5},  {-1.1, -0.35, 0.6, 0.2}, {2.0, 0.4, -0.7, 0.95},
                            {0.05, -0.1, 0.2, 0.7}, {-0.6, 0.45, 1.2, -1.0}, {1.4, -0.2, -0.3, 0.4}};
  for (const pol_case& c : cases) {
    double p[2], q[2];
    const double lats[2] = {c.lat_own, c.lat_dx};
    for (int k = 0; k < 2; k++) {
      double az, el;
      // The DX station sees the Moon at another hour angle.
      const double ha = c.ha + 0.4 * k;
      eraHd2ae(ha, c.dec, lats[k], &az, &el);
      p[k] = polarisation_angle(std::cos(lats[k]), std::sin(lats[k]), az, el);
      // The quarter turn is a difference of convention and cancels when the two stations' angles
      // are subtracted.
      q[k] = eraHd2pa(ha, c.dec, lats[k]) + M_PI / 2;
      // A plane of polarisation turned by half a turn is the same plane, so the angles are
      // compared modulo pi and folded to within a quarter turn.
      double d = std::fmod(p[k] - q[k], M_PI);
      if (d > M_PI / 2) d -= M_PI;
      if (d < -M_PI / 2) d += M_PI;
      EXPECT_LT(std::fabs(d) * deg, 0.006) << c.ha << " " << lats[k];
    }
    for (float pol : {0.0f, 37.5f, 180.0f}) {
      double want = std::fmod(2 * (q[1] - q[0]) * deg + pol, 180.0);
      if (want < 0) want += 180;
      // The DX station's angle comes first, the own station's second, matching q[1] - q[0] above.
      const int n = tx_polarisation(p[1], p[0], pol);
      // Truncation toward zero (up or down), then folding by half turns.
      double d = std::fmod(want - n + 360.0, 180.0);
      // One degree is allowed for the truncation and 0.02 for the small differences between p and
      // q. A sum of -0.7 truncates to 0 while want is 179.3, so d is 179.3 and the second
      // condition accepts it.
      EXPECT_TRUE(d < 1.02 || d > 178.98) << "want " << want << " got " << n;
      EXPECT_GE(n, 0);
      EXPECT_LE(n, 180);
    }
  }
}

// The moon window's view: the own line from the own station, the DX line
// from the DX station's own place (its low elevations lowered by the
// refraction, the own one never), and the transmit polarisation from the
// two stations' parallactic angles, all against liberfa.
TEST(MoonPosition, TheViewTakesEachStationsOwnPlace)
{
  // compute_moon_view is given only the time; stations, selection and polarisation reach it
  // through these globals, which are put back at the end for the tests that follow.
  const own_station_record saved_own = own_station;
  const float saved_own_cos = own_cos_latitude, saved_own_sin = own_sin_latitude;
  const float saved_dx[4] = {dx_latitude, dx_longitude, dx_cos_latitude, dx_sin_latitude};
  const int saved_selected = dx_selected.load();
  const float saved_pol = pol_angle_degrees.load();
  const station_case own = {59.33, 18.07}, dx = {-33.87, 151.21};
  own_station.utc_correction = 0;
  own_station.latitude = float(own.lat);
  own_station.longitude = float(own.lon);
  // The sine and cosine are held apart from the latitude and must be set together with it, or the
  // view would mix two places.
  own_cos_latitude = float(std::cos(own.lat / deg));
  own_sin_latitude = float(std::sin(own.lat / deg));
  dx_latitude = float(dx.lat);
  dx_longitude = float(dx.lon);
  dx_cos_latitude = float(std::cos(dx.lat / deg));
  dx_sin_latitude = float(std::sin(dx.lat / deg));
  pol_angle_degrees = 0;
  // These count the instants in each elevation band, so that the checks inside the branches cannot
  // be skipped unnoticed.
  int low_dx = 0, high_dx = 0;
  for (int64_t t : test_instants()) {
    SCOPED_TRACE(t);
    const erfa_moon r = reference_moon(t);
    double az[2], el[2], q[2];
    const station_case places[2] = {own, dx};
    for (int k = 0; k < 2; k++) {
      const double ha = r.gmst + places[k].lon / deg - r.ra;
      eraHd2ae(ha, r.dec, places[k].lat / deg, &az[k], &el[k]);
      el[k] -= std::atan2(std::cos(el[k]), r.distance_earth_radii - std::sin(el[k]));
      q[k] = eraHd2pa(ha, r.dec, places[k].lat / deg);
    }
    // The own line is checked with the DX station off and on: selecting it must not change the own
    // elevation.
    dx_selected = 0;
    moon_view v;
    compute_moon_view(t, &v);
    EXPECT_EQ(v.dx_shown, 0);
    EXPECT_LT(std::fabs(v.own_elevation - el[0]) * deg, 0.15);
    dx_selected = 1;
    compute_moon_view(t, &v);
    ASSERT_EQ(v.dx_shown, 1);
    EXPECT_LT(std::fabs(v.own_elevation - el[0]) * deg, 0.15);
    for (int k = 0; k < 2; k++) {
      if (el[k] * deg > 85) continue;
      const double a = k == 0 ? v.own_azimuth : v.dx_azimuth;
      EXPECT_LT(std::fabs(angle_difference(a, az[k])) * deg, 0.1 / std::cos(el[k])) << k;
    }
    const double h = el[1] * deg;
    // The bands leave out 15 to 16.5 degrees, around the elevation where the correction ends and a
    // small error could put the view on the other side. At h = 10 the refraction is about 5.4
    // arcminutes, so about 9.91 degrees is expected.
    if (h > 2 && h < 15) {
      low_dx++;
      EXPECT_NEAR(v.dx_elevation * deg, h - bennett_refraction(h) / 60, 0.2);
    } else if (h > 16.5) {
      high_dx++;
      EXPECT_LT(std::fabs(v.dx_elevation * deg - h), 0.15);
      double want = std::fmod(2 * (q[1] - q[0]) * deg, 180.0);
      if (want < 0) want += 180;
      // The reference's angles are geocentric, the view's are seen through
      // the parallax: within 3 degrees (a swap of the two stations would
      // give 180 less the angle).
      double d = std::fmod(want - v.tx_pol + 360.0, 180.0);
      EXPECT_TRUE(d < 3 || d > 177) << "want " << want << " got " << v.tx_pol;
    }
  }
  EXPECT_GT(low_dx, 0);
  EXPECT_GT(high_dx, 10);
  own_station = saved_own;
  own_cos_latitude = saved_own_cos;
  own_sin_latitude = saved_own_sin;
  dx_latitude = saved_dx[0];
  dx_longitude = saved_dx[1];
  dx_cos_latitude = saved_dx[2];
  dx_sin_latitude = saved_dx[3];
  dx_selected = saved_selected;
  pol_angle_degrees = saved_pol;
}

TEST(MoonPosition, TransmitPolarisationFoldsIntoZeroToOneEightyInclusive)
{
  struct fold_case {
    // Angles in radians, pol in degrees.
    double p_dx, p_own;
    float pol;
    int want;
  };
  const double d1 = 1 / deg;  // one degree of p is two of n
  // A difference of -100 degrees doubles to -200 and folds to 160. 359.5 truncates to 359 and
  // folds to 179, while 360 folds only once, to 180, which stays. -0.5 truncates to 0, and a NaN
  // gives 0.
  const fold_case cases[] = {
      {0, 0, 180.0f, 180},      {0, 0, 0.0f, 0},     {10 * d1, 0, 0.0f, 20}, {0, 10 * d1, 0.0f, 160},
      {0, 100 * d1, 0.0f, 160}, {0, 0, 359.5f, 179}, {0, 0, 360.0f, 180},    {0, 0, -0.5f, 0},
      {0.25 * d1, 0, 0.0f, 0},  {NAN, 0, 0.0f, 0},
  };
  for (const fold_case& c : cases) EXPECT_EQ(tx_polarisation(c.p_dx, c.p_own, c.pol), c.want) << c.p_own;
}

// Longitude comes first here, the reverse of station_case.
struct locator_case {
  float lon, lat;
  const char* locator;
};

TEST(Locators, PositionsGiveTheirMaidenheadLocator)
{
  // For 18.07, 59.33: 198.07 / 20 gives field 9, J, and 149.33 / 10 gives 14, O. The remainders
  // 18.07 and 9.33 give the digits 9 and 9, then 0.07 * 12 gives a and 0.33 * 24 gives h.
  // Longitude 180 lands on S, one past the last regular field R; values that are not finite count
  // as 0.
  const locator_case cases[] = {
      {18.07f, 59.33f, "JO99ah"},  {-74.01f, 40.71f, "FN20xr"}, {151.21f, -33.87f, "QF56od"},
      {-0.01f, 0.01f, "IJ90xa"},   {-180.0f, -90.0f, "AA00aa"}, {180.0f, 45.0f, "SN05aa"},
      {179.99f, 89.99f, "RR99xx"}, {2.35f, 48.86f, "JN18eu"},   {NAN, INFINITY, "JJ00aa"},
      {1e30f, -1e30f, "SA00aa"},
  };
  for (const locator_case& c : cases) {
    locator_from_position(c.lon, c.lat);
    EXPECT_STREQ(locator_text, c.locator) << c.lon << " " << c.lat;
  }
}

struct reading_case {
  const char* typed;  // six bytes
  const char* corrected;
  float lon, lat;
};

TEST(Locators, LocatorsAreCorrectedAndGiveTheCentreOfTheirSubSquare)
{
  // A fault in the last pair alone makes that pair ll. A fault in the first four characters puts
  // 44aa after the field letters, which are limited to A to R: Z becomes R, and a byte above 127
  // becomes A. JO99bh gives longitude 18 + 1/12 + 1/24 = 18.125, the middle of its sub-square.
  const reading_case cases[] = {
      {"JO99bh", "JO99bh", 18.125f, 59.3125f},           {"jo99BH", "JO99bh", 18.125f, 59.3125f},
      {"JO99  ", "JO99ll", 18.958333f, 59.479167f},      {"JO99zz", "JO99ll", 18.958333f, 59.479167f},
      {"ZO99bh", "RO44aa", 168.041667f, 54.020833f},     {"J!99bh", "JA44aa", 8.041667f, -85.979167f},
      {"JOx9bh", "JO44aa", 8.041667f, 54.020833f},       {"      ", "AA44aa", -171.958333f, -85.979167f},
      {"\xC1O99bh", "AO44aa", -171.958333f, 54.020833f}, {"SN00aa", "RN44aa", 168.041667f, 44.020833f},
  };
  for (const reading_case& c : cases) {
    memcpy(locator_text, c.typed, 6);
    locator_text[6] = 0;
    position_from_locator();
    EXPECT_STREQ(locator_text, c.corrected) << c.typed;
    EXPECT_NEAR(locator_longitude, c.lon, 1e-4) << c.typed;
    EXPECT_NEAR(locator_latitude, c.lat, 1e-4) << c.typed;
  }
}

TEST(Locators, EveryLocatorComesBackFromItsSubSquareCentre)
{
  for (float lon = -179.9f; lon < 180; lon += 7.3f) {
    for (float lat = -89.9f; lat < 90; lat += 3.1f) {
      locator_from_position(lon, lat);
      // Kept as a copy, terminator included, because position_from_locator may rewrite
      // locator_text.
      char first[7];
      memcpy(first, locator_text, 7);
      position_from_locator();
      EXPECT_STREQ(locator_text, first);
      // A sub-square is 1/12 degree wide and 1/24 high, so its centre lies at most half of that
      // from the position; 1e-4 allows for float rounding.
      EXPECT_LE(std::fabs(locator_longitude - lon), 1.0f / 24 + 1e-4f);
      EXPECT_LE(std::fabs(locator_latitude - lat), 1.0f / 48 + 1e-4f);
      locator_from_position(locator_longitude, locator_latitude);
      EXPECT_STREQ(locator_text, first);
    }
  }
}

// The haversine distance on the 6366 km sphere and the initial bearing.
void haversine(double lat_a, double lon_a, double lat_b, double lon_b, double* km, double* az)
{
  const double pa = lat_a / deg, pb = lat_b / deg, dl = (lon_b - lon_a) / deg;
  const double h =
      std::pow(std::sin((pb - pa) / 2), 2) + std::cos(pa) * std::cos(pb) * std::pow(std::sin(dl / 2), 2);
  *km = 2 * 6366 * std::asin(std::sqrt(h));
  *az = std::atan2(std::sin(dl) * std::cos(pb),
                   std::cos(pa) * std::sin(pb) - std::sin(pa) * std::cos(pb) * std::cos(dl));
  if (*az < 0) *az += 2 * M_PI;
}

TEST(GreatCircle, DistanceAndAzimuthAgreeWithTheHaversineFormula)
{
  // Latitude first. The two points at 35 degrees north lie 0.2 degrees apart across the date line,
  // about 18 km.
  const float points[][2] = {{59.33f, 18.07f}, {-33.87f, 151.21f}, {40.71f, -74.01f}, {-54.8f, -68.3f},
                             {0.5f, 100.2f},   {71.3f, -156.8f},   {35.0f, 179.9f},   {35.0f, -179.9f},
                             {10.0f, 0.0f},    {-10.0f, 0.05f}};
  for (const auto& a : points) {
    for (const auto& b : points) {
      double km, az;
      haversine(a[0], a[1], b[0], b[1], &km, &az);
      float d, z;
      great_circle(&d, &z, a[0], a[1], b[0], b[1]);
      // Among these points only a point paired with itself is this near, and great_circle answers
      // it with exact zeros.
      if (km < 5) {
        EXPECT_EQ(d, 0);
        EXPECT_EQ(z, 0);
        continue;
      }
      EXPECT_NEAR(d, km, 0.005) << a[0] << "," << a[1] << " to " << b[0] << "," << b[1];
      EXPECT_LT(std::fabs(angle_difference(z, az)) * deg, 0.001)
          << a[0] << "," << a[1] << " to " << b[0] << "," << b[1];
    }
  }
}

TEST(GreatCircle, NearPointsAndTheMeridianHaveTheirFixedAnswers)
{
  struct gc_case {
    float lat_a, lon_a, lat_b, lon_b, km, azimuth;
  };
  // Due north comes out as 2 pi, not 0, and is compared exactly. Ten degrees on the 6366 km sphere
  // are 1111.08 km.
  const gc_case cases[] = {
      {50.0f, 10.0f, 50.01f, 10.01f, 0, 0},                  // 1.3 km
      {50.0f, 10.0f, 60.0f, 10.0f, 1111.0835f, 6.2831855f},  // due north
      {50.0f, 10.0f, 40.0f, 10.0f, 1111.0835f, 3.1415927f},  // due south
  };
  for (const gc_case& c : cases) {
    float d, z;
    great_circle(&d, &z, c.lat_a, c.lon_a, c.lat_b, c.lon_b);
    EXPECT_NEAR(d, c.km, 0.01);
    EXPECT_EQ(z, c.azimuth);
  }
}

}  // namespace
