// Moon position and station geometry.
#include "graphs/moon_position.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "graphs/graph_setup.h"
#include "graphs/moon_window.h"
#include "graphs/station_info.h"

// Works out where the Moon stands for the own station and, when one is chosen, for a DX station,
// and draws the result as text. compute_moon_view runs the chain: the series gives right ascension
// and declination, sidereal time turns them into an hour angle, and moon_horizontal derives each
// station's azimuth and elevation from those shared results. The transmit polarisation then comes
// from both stations' angles. The locator routines pass text and position through the shared
// buffers below, so a caller copies what it wants to keep before the next call.
float own_cos_latitude = 1, own_sin_latitude = 0;
std::atomic<int> dx_selected{0};
float dx_latitude, dx_longitude;
float dx_cos_latitude = 1, dx_sin_latitude;
float dx_distance, dx_azimuth;
char dx_locator[7];
char locator_text[7];
float locator_longitude, locator_latitude;

static constexpr double two_pi = 6.283185307179586;
static constexpr double degrees_per_radian = 57.29577951308232;

// The series counts days from 2000-01-01 12:00 UTC, the instant below on
// the clock of seconds_since_1970.
static constexpr double series_epoch = 946728000.0;

// One term of a series: its coefficient in arcseconds and the multiples of
// l, F, D, M and N in its argument.
struct moon_term {
  int coefficient;
  signed char l, f, d, m, n;
};

// Each entry adds coefficient * sin(argument): {-624, 0, 1, -2, 0, 0} stands for -624 arcseconds
// times sin(F - 2D).
static constexpr moon_term latitude_terms[] = {
    {18461, 0, 1, 0, 0, 0},  {1010, 1, 1, 0, 0, 0},  {1000, 1, -1, 0, 0, 0}, {-624, 0, 1, -2, 0, 0},
    {-199, 1, -1, -2, 0, 0}, {-167, 1, 1, -2, 0, 0}, {117, 0, 1, 2, 0, 0},   {62, 2, 1, 0, 0, 0},
    {33, 1, -1, 2, 0, 0},    {32, 2, -1, 0, 0, 0},   {-30, 0, 1, -2, 1, 0},  {-16, 2, 1, -2, 0, 0},
    {15, 1, 1, 2, 0, 0},     {12, 0, 1, -2, -1, 0},  {-9, 1, -1, -2, 1, 0},  {8, 0, 1, 2, -1, 0},
    {-8, 0, 1, 0, 0, 1},     {-7, 1, 1, -2, 1, 0},   {7, 1, 1, 0, -1, 0},    {-7, 1, 1, -4, 0, 0},
    {-6, 0, 3, 0, 0, 0},     {6, 1, -1, 0, -1, 0},   {-6, 0, 1, 0, 1, 0},    {5, 0, 1, -1, 0, 0},
    {5, 0, 1, 0, -1, 0},     {-5, 1, -1, 0, 1, 0},   {-5, 0, 1, 1, 0, 0},    {-5, 1, 1, 0, 1, 0},
    {-4, 0, 1, -4, 0, 0},    {4, 3, 1, 0, 0, 0},     {-3, 1, -1, -4, 0, 0},  {3, 1, -3, 0, 0, 0},
    {2, 1, -1, 2, -1, 0},    {2, 2, -1, 2, 0, 0},    {2, 2, -1, -2, 0, 0},   {2, 3, -1, 0, 0, 0},
    {-2, 2, -1, -4, 0, 0},   {-2, 0, 3, -2, 0, 0},
};
// moon_equatorial passes 38 and 51 as plain numbers, so a term added to either table needs its
// count changed there too.
static_assert(sizeof latitude_terms / sizeof latitude_terms[0] == 38);

static constexpr moon_term longitude_terms[] = {
    {22640, 1, 0, 0, 0, 0}, {-4586, 1, 0, -2, 0, 0}, {2370, 0, 0, 2, 0, 0},  {769, 2, 0, 0, 0, 0},
    {-668, 0, 0, 0, 1, 0},  {-412, 0, 2, 0, 0, 0},   {-212, 2, 0, -2, 0, 0}, {-206, 1, 0, -2, 1, 0},
    {192, 1, 0, 2, 0, 0},   {165, 0, 0, 2, -1, 0},   {148, 1, 0, 0, -1, 0},  {-125, 0, 0, 1, 0, 0},
    {-110, 1, 0, 0, 1, 0},  {-55, 0, 2, -2, 0, 0},   {-45, 1, 2, 0, 0, 0},   {40, 1, -2, 0, 0, 0},
    {-38, 1, 0, -4, 0, 0},  {36, 3, 0, 0, 0, 0},     {-31, 2, 0, -4, 0, 0},  {28, 1, 0, -2, -1, 0},
    {-24, 0, 0, 2, 1, 0},   {19, 1, 0, -1, 0, 0},    {18, 0, 0, 1, 1, 0},    {15, 1, 0, 2, -1, 0},
    {14, 0, 0, 4, 0, 0},    {14, 2, 0, 2, 0, 0},     {-13, 3, 0, -2, 0, 0},  {10, 2, 0, 0, -1, 0},
    {9, 1, -2, -2, 0, 0},   {-9, 2, 0, -2, 1, 0},    {-8, 2, 0, 0, 1, 0},    {8, 0, 0, 2, -2, 0},
    {-8, 1, 0, 1, 0, 0},    {-7, 0, 0, 0, 2, 0},     {7, 0, 0, 0, 0, 1},     {-7, 1, 0, -2, 2, 0},
    {-6, 0, 2, 2, 0, 0},    {-6, 1, -2, 2, 0, 0},    {-4, 2, 2, 0, 0, 0},    {-4, 1, 0, -4, 1, 0},
    {3, 1, 0, 0, -2, 0},    {3, 1, 0, -3, 0, 0},     {3, 1, 0, -2, -2, 0},   {-3, 1, 0, 2, 1, 0},
    {-3, 2, 0, -4, 1, 0},   {2, 4, 0, 0, 0, 0},      {2, 1, 0, 4, 0, 0},     {2, 0, 0, 4, -1, 0},
    {2, 2, 0, -1, 0, 0},    {-2, 2, 0, -2, -1, 0},   {-2, 0, 2, -2, 1, 0},
};
static_assert(sizeof longitude_terms / sizeof longitude_terms[0] == 51);

// A fundamental argument in revolutions turned into radians, the whole
// turns cut off toward zero.
static double turn_to_radians(double revolutions) { return two_pi * (revolutions - std::trunc(revolutions)); }

// Radians within one turn either side of 0. Values can be negative, as n becomes through its
// negative rate, which the sines in series_sum take as they are.
struct moon_arguments {
  double l, f, d, m, n;
};

// The sum is in arcseconds; the caller scales it to the unit it needs.
static double series_sum(const moon_term* terms, int count, const moon_arguments& a)
{
  double sum = 0;
  for (int i = 0; i < count; i++) {
    const moon_term& t = terms[i];
    sum += t.coefficient * std::sin(t.l * a.l + t.f * a.f + t.d * a.d + t.m * a.m + t.n * a.n);
  }
  return sum;
}

void moon_equatorial(int64_t t, int utc_correction, double* right_ascension, double* sin_dec, double* cos_dec)
{
  const double d = (double(t) + 3600.0 * utc_correction - series_epoch) / 86400.0;
  moon_arguments a;
  a.l = turn_to_radians(0.374897 + 0.03629164709 * d);
  a.f = turn_to_radians(0.259091 + 0.0367481952 * d);
  a.d = turn_to_radians(0.827362 + 0.03386319198 * d);
  a.n = turn_to_radians(0.347343 - 0.00014709391 * d);
  a.m = turn_to_radians(0.993126 + 0.0027377785 * d);
  // These two longitudes serve only the combined argument q, which carries the planetary part of
  // the Moon's longitude.
  const double sun_longitude = turn_to_radians(0.779072 + 0.00273790931 * d);
  const double venus_longitude = turn_to_radians(0.505498 + 0.00445046867 * d);
  const double mean_longitude = 0.606434 + 0.03660110129 * d;  // revolutions, not reduced

  // The factor is one arcsecond in radians. The leading term of 18461 arcseconds alone swings the
  // latitude by about 5.1 degrees.
  const double beta = 4.84813681109536e-6 * series_sum(latitude_terms, 38, a);
  // Days turned into centuries of 36525 days; the planetary coefficients drift slowly with it.
  const double T = 2.7378507871321012e-5 * d;
  const double q = a.l + 16 * sun_longitude - 18 * venus_longitude;
  const double s =
      series_sum(longitude_terms, 51, a) + (-7 + 4 * T) * std::sin(q) + (13 + 4 * T) * std::cos(q);
  // The factor is 1/1296000, arcseconds to revolutions, because the mean longitude is in
  // revolutions. Its whole turns do no harm, since only the sine and cosine of lambda are used.
  const double lambda = two_pi * (mean_longitude + 7.716049382716049e-7 * s);

  const double cb = std::cos(beta), sb = std::sin(beta);
  const double cl = std::cos(lambda), sl = std::sin(lambda);
  // Rotates ecliptic into equatorial coordinates. The constants are the cosine and sine of the
  // obliquity, about 23.44 degrees, held fixed. atan2 answers in -pi..pi, so a negative result is
  // moved up by one turn.
  double ra = std::atan2(cb * sl * 0.917463 - sb * 0.397821, cb * cl);
  if (ra < 0) ra += two_pi;
  // Declination lies within 90 degrees of the equator, so its cosine is not negative and the
  // positive root loses no sign.
  const float sd = float(cb * sl * 0.397821 + sb * 0.917463);
  *right_ascension = ra;
  *sin_dec = sd;
  *cos_dec = std::sqrt(1.0 - double(sd) * double(sd));
}

double sidereal_time(int64_t t, int utc_correction)
{
  const double u = (double(t) + 3600.0 * utc_correction) / 86400.0;
  const int64_t v = int64_t(std::trunc(u + 7305));  // whole days since 1950-01-01
  const double b = u - std::trunc(u);
  const double a = 0.0657098232 * double(v);
  // Whole turns are removed from the day part alone, so the result can pass 24 hours. For t = 0
  // without correction v is 7305, b is 0 and a is 480.0103; 20 turns come off and 6.6719 hours are
  // added, less a tiny periodic term, which leaves about 6.682 hours or 1.749 rad.
  const double hours = 24.0657098232 * b + a + 6.67170278 - 24 * std::trunc(a / 24) +
                       0.00029 * std::sin(0.211417 - 0.00092422 * (b + double(v)));
  return hours * M_PI / 12;
}

void moon_horizontal(double theta, double right_ascension, double sin_dec, double cos_dec, double cos_lat,
                     double sin_lat, double longitude, double* azimuth, double* elevation)
{
  // The local hour angle: 0 on the meridian, positive once the Moon is west of it. It isn't
  // reduced, as only its sine and cosine are used.
  const double h_angle = theta + longitude * M_PI / 180 - right_ascension;
  // Rounding can carry the sine of the elevation past 1 near the zenith.
  const double sh = std::clamp(sin_dec * sin_lat + cos_dec * cos_lat * std::cos(h_angle), -1.0, 1.0);
  const double ch = std::sqrt(1 - sh * sh);
  // ch divides everything below. The negated test also sends a NaN out here.
  if (!(ch > 1e-12)) {
    // Straight overhead (or underfoot) every azimuth is the same one.
    *azimuth = 0;
    *elevation = std::asin(sh);
    return;
  }
  // Sine and cosine of the azimuth, both needed so that atan2 finds the right quadrant. The minus
  // sign puts a Moon past the meridian in the west.
  const float sa = float(-std::sin(h_angle) * cos_dec / ch);
  const double ca = sin_dec / (cos_lat * ch) - (sh / ch) * (sin_lat / cos_lat);
  double az = std::atan2(double(sa), ca);
  if (az < 0) az += two_pi;
  // Parallax lowers the elevation and leaves the azimuth alone. On the horizon ch is 1 and sh is
  // 0, so atan2(1, 60.4) takes off 0.0166 rad, or 0.95 degrees. Overhead it vanishes, which is why
  // the early return can leave it out.
  const double h = std::atan2(sh, ch);
  *azimuth = az;
  *elevation = h - std::atan2(ch, 60.4 - sh);
}

double low_elevation_correction(double e)
{
  // A NaN fails this test too and comes back as it is.
  if (!(e > 0 && e < 0.27925)) return e;
  const double z = M_PI / 2 - e;
  const double k = 0.9986047 * std::sin(0.9967614 * z);
  // An elevation just above 0 loses about 0.0098 rad (0.56 degrees), one just below the upper
  // limit about 0.001 rad. k stays below 1, so asin is defined.
  return e - 0.00104329 * (196.5411 * (z - std::asin(k)) - 0.6393802 * z);
}

double polarisation_angle(double cos_lat, double sin_lat, double azimuth, double elevation)
{
  const double num = std::cos(elevation) * sin_lat - cos_lat * std::sin(elevation) * std::cos(azimuth);
  const double den = cos_lat * std::sin(azimuth);
  // With the Moon near due north or south den goes to 0 and the quotient would run off to either
  // infinity. From a ratio of 10000 on, the angle is fixed at a positive quarter turn.
  if (std::fabs(den) >= 0.0001 * std::fabs(num)) return std::atan(num / den);
  return double(1.5707964f);
}

int tx_polarisation(double p_dx, double p_own, float pol_angle)
{
  const double x = 2 * (p_dx - p_own) * degrees_per_radian + double(pol_angle);
  // An angle that is no number (a station at a pole) gives 0, and a
  // damaged receive angle can't make the folding below run for long.
  if (!std::isfinite(x) || std::fabs(x) > 1e6) return 0;
  // Cut toward zero, then folded: -30.7 becomes -30 and then 150, and 190 becomes 10. 180 itself
  // stays 180, while -180 becomes 0.
  int n = int(std::trunc(x));
  while (n < 0) n += 180;
  while (n > 180) n -= 180;
  return n;
}

void compute_moon_view(int64_t t, moon_view* v)
{
  // One hour correction goes to both clock routines; different ones would shift the Moon against
  // the stars.
  const int correction = own_station.utc_correction;
  double ra, sin_dec, cos_dec;
  moon_equatorial(t, correction, &ra, &sin_dec, &cos_dec);
  const double theta = sidereal_time(t, correction);
  moon_horizontal(theta, ra, sin_dec, cos_dec, own_cos_latitude, own_sin_latitude, own_station.longitude,
                  &v->own_azimuth, &v->own_elevation);
  // The flag is read once and kept in the view, so the drawing code follows the same choice as the
  // computation. The DX fields are zeroed before the early return and so hold defined values
  // without a station.
  v->dx_shown = dx_selected.load(std::memory_order_relaxed);
  v->dx_azimuth = v->dx_elevation = 0;
  v->tx_pol = 0;
  if (!v->dx_shown) return;
  moon_horizontal(theta, ra, sin_dec, cos_dec, dx_cos_latitude, dx_sin_latitude, dx_longitude, &v->dx_azimuth,
                  &v->dx_elevation);
  // Corrected before the polarisation is computed, so p_dx uses the corrected elevation. The own
  // elevation gets no such correction.
  v->dx_elevation = low_elevation_correction(v->dx_elevation);
  const double p_own =
      polarisation_angle(own_cos_latitude, own_sin_latitude, v->own_azimuth, v->own_elevation);
  const double p_dx = polarisation_angle(dx_cos_latitude, dx_sin_latitude, v->dx_azimuth, v->dx_elevation);
  v->tx_pol = tx_polarisation(p_dx, p_own, pol_angle_degrees.load(std::memory_order_relaxed));
}

// "az=%.1f el=%.1f" padded and cut to 17 characters.
static void format_moon_line(char* text, double azimuth, double elevation)
{
  char line[64];
  snprintf(line, sizeof line, "az=%.1f el=%.1f      ", azimuth * degrees_per_radian,
           elevation * degrees_per_radian);
  // The shortest line, "az=0.0 el=0.0" with six blanks, has 19 characters, so the cut falls inside
  // the text. The longest usual one, "az=123.4 el=-12.3", has exactly 17. The fixed width lets a
  // new line cover the old one.
  line[17] = 0;
  strcpy(text, line);
}

void show_moon_position()
{
  // A request still queued when the window went small draws nothing.
  if (!moon_window_full.load(std::memory_order_relaxed)) return;
  // With several calls listed, their rows occupy the place of the Tx pol line.
  if (callsign_match_count.load(std::memory_order_relaxed) > 1) return;
  if (moon_window_moving.load(std::memory_order_relaxed)) return;
  if (own_info_state.load(std::memory_order_relaxed) != 2) return;
  moon_view v;
  compute_moon_view(seconds_since_1970(), &v);
  const int w = text_grid.advance, h = text_grid.line_height;
  char text[64];
  format_moon_line(text, v.own_azimuth, v.own_elevation);
  draw_text(eg.xleft + w / 2, eg.ytop + 2, text);
  if (v.dx_shown) {
    format_moon_line(text, v.dx_azimuth, v.dx_elevation);
    set_text_color(10);
    draw_text(eg.xleft + w / 2, eg.ytop + h + 1, text);
    set_text_color(7);
    snprintf(text, sizeof text, "Tx pol %d   ", v.tx_pol);
    draw_text(int(eg.xleft + 1.5 * w), moon_window_areas[moon_area_callsign - 1].y2 + h / 2, text);
  } else {
    // No DX station (any more): nothing of an earlier one stays.
    draw_text(eg.xleft + w / 2, eg.ytop + h + 1, "                 ");
    // Thirteen blanks cover the longest text, "Tx pol 150" with its three blanks.
    draw_text(int(eg.xleft + 1.5 * w), moon_window_areas[moon_area_callsign - 1].y2 + h / 2, "             ");
  }
  moon_draw_hook();
}

void locator_from_position(float longitude, float latitude)
{
  // Out of the grid the letters would be no letters and the casts below
  // undefined.
  if (!std::isfinite(longitude)) longitude = 0;
  if (!std::isfinite(latitude)) latitude = 0;
  longitude = std::fmax(-180.0f, std::fmin(180.0f, longitude));
  latitude = std::fmax(-90.0f, std::fmin(90.0f, latitude));
  // Fields are 20 by 10 degrees, squares 2 by 1, sub-squares a twelfth by a twenty-fourth of a
  // degree. Longitude 11.5, latitude 48.2: 191.5 gives field 9 (J) and rest 11.5, so digit 5 and
  // letter s; 138.2 gives field 13 (N), digit 8 and letter e. The locator is JN58se.
  const int i = int((longitude + 180) * 0.05f);
  const float r = longitude + 180 - 20 * i;
  const int j = int(r * 0.5f);
  const int u = int((latitude + 90) * 0.1f);
  const float g = latitude + 90 - 10 * u;
  const int gi = int(g);
  locator_text[0] = char('A' + i);
  locator_text[1] = char('A' + u);
  locator_text[2] = char('0' + j);
  locator_text[3] = char('0' + gi);
  locator_text[4] = char('a' + int((r - 2 * j) * 12));
  locator_text[5] = char('a' + int((g - float(gi)) * 24));
  locator_text[6] = 0;
}

// Bytes are signed here, so one of 0x80 or above counts as below 'A'.
static signed char locator_char(int i) { return static_cast<signed char>(locator_text[i]); }

// Makes the letter upper case and forces it into A..R; true means it had to be replaced. A blank
// becomes A.
static bool clamp_field_letter(int i)
{
  signed char c = locator_char(i);
  if (c >= 'a' && c <= 'z') c = static_cast<signed char>(c - 32);
  bool bad = false;
  if (c < 'A') {
    c = 'A';
    bad = true;
  } else if (c > 'R') {
    c = 'R';
    bad = true;
  }
  locator_text[i] = char(c);
  return bad;
}

void position_from_locator()
{
  for (int i = 4; i < 6; i++) {
    signed char c = locator_char(i);
    if (c >= 'A' && c <= 'Z') locator_text[i] = char(c + 32);
  }
  bool bad = clamp_field_letter(0);
  if (clamp_field_letter(1)) bad = true;
  auto digit = [](signed char c) { return c >= '0' && c <= '9'; };
  // A wrong field letter or digit discards the whole square, since the rest means nothing without
  // it: "JZ58ab" becomes "JR44aa", and an all-blank buffer "AA44aa".
  if (bad || !digit(locator_char(2)) || !digit(locator_char(3))) {
    locator_text[2] = '4';
    locator_text[3] = '4';
    locator_text[4] = 'a';
    locator_text[5] = 'a';
  }
  auto sub = [](signed char c) { return c >= 'a' && c <= 'x'; };
  // Reached with good digits but no valid sub-square. "JN58" becomes "JN58ll", close to the middle
  // of the square.
  if (!sub(locator_char(4)) || !sub(locator_char(5))) {
    locator_text[4] = 'l';
    locator_text[5] = 'l';
  }
  locator_text[6] = 0;
  // The added half moves from the sub-square's corner to its centre: JN58se gives longitude
  // 11.5417 and latitude 48.1875.
  float lon = (float(locator_text[4] - 'a') + 0.5f) * (1.0f / 12) + 2 * (locator_text[2] - '0') +
              20 * (locator_text[0] - 'A') - 180;
  float lat = (float(locator_text[5] - 'a') + 0.5f) * (1.0f / 24) + (locator_text[3] - '0') +
              10 * (locator_text[1] - 'A') - 90;
  if (std::fabs(lon) > 180.001f) lon = 0;
  if (lat > 90.001f) lat = 0;
  locator_longitude = lon;
  locator_latitude = lat;
}

void great_circle(float* distance, float* azimuth, float lat_a, float lon_a, float lat_b, float lon_b)
{
  const double pa = lat_a / degrees_per_radian, pb = lat_b / degrees_per_radian;
  const double delta0 = (double(lon_a) - double(lon_b)) / degrees_per_radian;
  const double x = std::cos(pa) * std::cos(pb) * std::cos(delta0) + std::sin(pa) * std::sin(pb);
  double c = 0;
  // Rounding can push the cosine past 1 for two nearly equal places; c then stays 0 and the
  // short-distance return follows.
  if (std::fabs(x) <= 1) c = std::atan2(std::sqrt(1 - x * x), x);
  const double dist = 6366 * c;
  if (!(dist >= 5)) {
    *distance = 0;
    *azimuth = 0;
    return;
  }
  double delta = delta0;
  // Takes the short way across the date line: from 170 east to 170 west the difference of 340
  // degrees becomes -20, so B lies east.
  if (delta > M_PI) delta -= two_pi;
  if (delta < -M_PI) delta += two_pi;
  const double k = (std::sin(pb) - std::sin(pa) * std::cos(c)) / (std::cos(pa) * std::sin(c));
  // acos can't tell east from west; the sign of delta does, positive meaning B is to the west.
  // From (0, 0) to latitude 0, longitude 90 east k is 0, the azimuth pi/2 and the distance about
  // 10000 km.
  double az = std::fabs(k) <= 1 ? std::acos(k) : 0;
  if (delta > 0) az = two_pi - az;
  // On one meridian the result is a full turn for north and half a turn for south. Both float
  // constants lie slightly above the exact value, so cutting to whole degrees gives 360 and 180.
  if (delta == 0) az = pb >= pa ? double(6.2831855f) : double(3.1415927f);
  *distance = float(dist);
  *azimuth = float(az);
}
