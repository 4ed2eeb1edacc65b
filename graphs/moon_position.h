// The Moon seen from the own station and from one distant (DX) station:
// its position from a short series, sidereal time, azimuth and elevation
// with parallax, the polarisation angles, Maidenhead locators and the
// great-circle distance and azimuth between two stations.
//
// Angles in records and on the screen are degrees, computations radians;
// latitudes north positive, longitudes east positive.
#pragma once

#include <atomic>
#include <cstdint>

// Own latitude's cosine and sine, set when the moon window is laid out in
// full form.
extern float own_cos_latitude, own_sin_latitude;

// The DX station. The values change only while the screen thread is
// paused, so it never draws half a station.
extern std::atomic<int> dx_selected;     // 1 when a DX station is chosen
extern float dx_latitude, dx_longitude;  // degrees, east positive
extern float dx_cos_latitude, dx_sin_latitude;
extern float dx_distance;  // km
extern float dx_azimuth;   // radians, seen from the own station
extern char dx_locator[7];

// Working buffer of the two locator routines: six characters and a NUL.
extern char locator_text[7];
// Results of position_from_locator, degrees.
extern float locator_longitude, locator_latitude;

// Mean right ascension (0..2 pi) and declination of date of the Moon at
// t seconds of the system's UTC clock with the own station's hour
// correction added.
void moon_equatorial(int64_t t, int utc_correction, double* right_ascension, double* sin_dec,
                     double* cos_dec);
// Sidereal time at Greenwich in radians (not reduced to one turn) for the
// same clock.
double sidereal_time(int64_t t, int utc_correction);
// Azimuth (north 0, east pi/2, 0..2 pi) and elevation with the parallax
// of a Moon at 60.4 Earth radii, for a station at east longitude
// `longitude` degrees whose latitude has the given cosine and sine.
void moon_horizontal(double theta, double right_ascension, double sin_dec, double cos_dec, double cos_lat,
                     double sin_lat, double longitude, double* azimuth, double* elevation);
// The DX station's low-elevation correction: the elevation lowered below
// 0.27925 rad; other elevations come back unchanged.
double low_elevation_correction(double elevation);
// The polarisation angle of a station at that latitude for the Moon at
// azimuth and elevation (radians).
double polarisation_angle(double cos_lat, double sin_lat, double azimuth, double elevation);
// The transmit polarisation in whole degrees, 0..180 inclusive.
int tx_polarisation(double p_dx, double p_own, float pol_angle);

// Everything show_moon_position draws, for the instant t.
struct moon_view {
  double own_azimuth, own_elevation;  // radians
  int dx_shown;                       // the DX line and Tx pol are drawn
  double dx_azimuth, dx_elevation;    // corrected elevation
  int tx_pol;
};
void compute_moon_view(int64_t t, moon_view* v);

// Screen item 26: the moon lines of the moon window. Returns at once while
// two or more calls are listed, while the window is dragged or without own
// data. Draws in the thread that calls it: the screen thread, or one that
// paused it.
void show_moon_position();

// The six characters of locator_text for a position in degrees. Values
// that are not finite count as 0; others are kept within the grid.
void locator_from_position(float longitude, float latitude);
// Reads locator_text, corrects it in place and sets locator_longitude and
// locator_latitude to the centre of its sub-square.
void position_from_locator();
// Distance (km) and azimuth (radians) of station B seen from station A;
// both 0 below 5 km.
void great_circle(float* distance, float* azimuth, float lat_a, float lon_a, float lat_b, float lon_b);
