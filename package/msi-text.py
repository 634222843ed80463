#!/usr/bin/python3
"""msi-text.py PACKAGE TABLE COLUMN KEY-COLUMN KEY TEXT

Sets one text of a Windows Installer package: TABLE's COLUMN in the row whose KEY-COLUMN is KEY
becomes TEXT (UTF-8; the package's code page must hold it), through libmsi, the library wixl and
msibuild write with. The text is a bound parameter of the query, never part of its SQL: the
package's SQL has no way to write a quote inside a string (a caption with an apostrophe would
end the string early), and a text spliced into a query would be read as SQL. Debian's python3-gi
and gir1.2-libmsi-1.0.
"""
import re
import sys

import gi

gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi  # noqa: E402

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_.]*$")


def main(path, table, column, key_column, key, text):
    for name in (table, column, key_column):
        # Names are SQL identifiers: only plain ones are let in (they are not parameters).
        if not NAME.match(name):
            sys.exit(f"msi-text.py: {name!r} is not a plain table or column name")
    database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
    query = Libmsi.Query.new(database, f"UPDATE `{table}` SET `{column}` = ? WHERE `{key_column}` = ?")
    values = Libmsi.Record.new(2)
    values.set_string(1, text)
    values.set_string(2, key)
    query.execute(values)
    query.close()
    # UPDATE says nothing when no row matched: the row is read back.
    check = Libmsi.Query.new(database, f"SELECT `{column}` FROM `{table}` WHERE `{key_column}` = ?")
    keys = Libmsi.Record.new(1)
    keys.set_string(1, key)
    check.execute(keys)
    row = check.fetch()
    check.close()
    if row is None or row.get_string(1) != text:
        sys.exit(f"msi-text.py: {path}: no row {key} in {table}, or its {column} was not set")
    database.commit()


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit("usage: msi-text.py PACKAGE TABLE COLUMN KEY-COLUMN KEY TEXT")
    main(*sys.argv[1:])
