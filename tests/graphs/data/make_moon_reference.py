#!/usr/bin/python3
# Writes moon_reference.txt: the Moon's topocentric azimuth and elevation
# without refraction for fixed instants and stations, from Debian's
# python3-ephem (apt-get install python3-ephem). Run with Debian's own
# interpreter, which is the one that sees it:
#   /usr/bin/python3 tests/graphs/data/make_moon_reference.py
import calendar
import math
import os

import ephem

instants = [
    (2003, 3, 14, 5, 17, 0),
    (2009, 11, 2, 22, 40, 30),
    (2016, 6, 21, 12, 0, 0),
    (2021, 1, 9, 3, 33, 10),
    (2024, 8, 30, 18, 5, 45),
    (2030, 12, 31, 23, 59, 59),
    (2039, 4, 7, 9, 12, 0),
    (2047, 9, 15, 15, 48, 20),
]
# (latitude, longitude east), degrees
stations = [
    (59.33, 18.07),
    (-33.87, 151.21),
    (40.71, -74.01),
    (-54.8, -68.3),
    (0.5, 100.2),
    (71.3, -156.8),
    (35.0, 179.9),
]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "moon_reference.txt"), "w") as out:
    out.write("# Moon topocentric azimuth and elevation without refraction, degrees\n")
    out.write("# reference: python3-ephem %s (Observer at elevation 0, pressure 0)\n"
              % ephem.__version__)
    out.write("# seconds_since_1970 latitude longitude_east azimuth elevation\n")
    for inst in instants:
        t = calendar.timegm(inst)
        for lat, lon in stations:
            obs = ephem.Observer()
            obs.lat = str(lat)
            obs.lon = str(lon)
            obs.elevation = 0
            obs.pressure = 0
            obs.date = ephem.Date("%04d/%02d/%02d %02d:%02d:%02d" % inst)
            m = ephem.Moon(obs)
            out.write("%d %.2f %.2f %.5f %.5f\n"
                      % (t, lat, lon, math.degrees(m.az), math.degrees(m.alt)))
