#!/usr/bin/python3
"""msi-summary.py PACKAGE PACKAGE-CODE SECONDS

Sets a Windows Installer package's package code (the summary's revision number) and its
summary times (created, last saved) to SECONDS since 1970 (UTC), through libmsi, the library
wixl and msibuild write with. wixl gives every package a random package code and the time of
the build; these values instead come from the release (package/msi.sh), so that two builds of
one commit give the same package. Debian's python3-gi and gir1.2-libmsi-1.0.
"""
import sys

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

# 100-ns intervals from 1601-01-01 (a Windows FILETIME) to 1970-01-01.
FILETIME_1970 = 116444736000000000


def main(path, code, seconds):
    database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
    summary = Libmsi.SummaryInfo.new(database, 3)
    summary.set_string(Libmsi.Property.UUID, code)
    filetime = FILETIME_1970 + int(seconds) * 10_000_000
    for prop in (Libmsi.Property.CREATED_TM, Libmsi.Property.LASTSAVED_TM):
        summary.set_filetime(prop, filetime)
    summary.persist()
    database.commit()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: msi-summary.py PACKAGE PACKAGE-CODE SECONDS")
    main(*sys.argv[1:])
