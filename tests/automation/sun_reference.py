#!/usr/bin/python3
# Reference sun times from PyEphem for the gateway's sun-time model: each input line
# "lon lat rise set" (degrees, and the model's results in seconds since the epoch) gets the line
# "rise set" with PyEphem's rising and setting nearest to the model's (centre at -0:50, no
# refraction), or "-" where PyEphem finds none (polar day or night). With --time, the last line is
# "seconds N" for the N computations alone.
import sys
import time

import ephem

EPHEM_EPOCH = 25567.5  # ephem.Date of 1970-01-01 00:00 UTC


def to_epoch(d):
    return round((float(d) - EPHEM_EPOCH) * 86400)


def nearest(observer, sun, around, rising):
    observer.date = ephem.Date(around / 86400 + EPHEM_EPOCH - 0.5)
    try:
        event = observer.next_rising(sun, use_center=True) if rising else observer.next_setting(sun, use_center=True)
    except (ephem.AlwaysUpError, ephem.NeverUpError):
        return "-"
    return str(to_epoch(event))


def main():
    timed = "--time" in sys.argv
    rows = [line.split() for line in sys.stdin if line.strip()]
    sun = ephem.Sun()
    out = []
    start = time.perf_counter()
    for lon, lat, rise, sset in rows:
        observer = ephem.Observer()
        observer.lon, observer.lat = lon, lat
        observer.pressure = 0
        observer.horizon = "-0:50"
        out.append(nearest(observer, sun, int(rise), True) + " " + nearest(observer, sun, int(sset), False))
    spent = time.perf_counter() - start
    print("\n".join(out))
    if timed:
        print("seconds %.6f" % spent)


main()
