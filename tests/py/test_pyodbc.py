"""pyodbc against the driver, as an application uses it: H2 always, the
PostgreSQL and MariaDB instances of the test script when KVT_PG_PORT and
KVT_MY_PORT are set."""
import datetime
import decimal
import fnmatch
import os
import re
import subprocess
import sys
import tempfile
import types

import pyodbc
import pytest

LIB_DIR = os.environ["KVT_LIB_DIR"]
LIBS = ["tarvexbs", "tarvexhw"]


def _config():
    d = tempfile.mkdtemp(prefix="kvt-py-")
    with open(os.path.join(d, "odbcinst.ini"), "w") as f:
        for lib in LIBS:
            f.write(f"[Korvanta {lib}]\nDriver={LIB_DIR}/lib{lib}.so\nDontDLClose=1\n\n")
    open(os.path.join(d, "odbc.ini"), "w").close()
    os.environ["ODBCSYSINI"] = d
    os.environ["ODBCINSTINI"] = "odbcinst.ini"
    os.environ["ODBCINI"] = os.path.join(d, "odbc.ini")


_config()


def _sources():
    out = []
    for lib in LIBS:
        out.append(pytest.param((f"DRIVER={{Korvanta {lib}}};JDBC=org.h2.Driver;URL=jdbc:h2:mem:py_{lib};UID=sa",
                                 "h2"), id=f"h2-{lib}"))
        if os.environ.get("KVT_PG_PORT"):
            url = f"jdbc:postgresql://127.0.0.1:{os.environ['KVT_PG_PORT']}/postgres"
            out.append(pytest.param((
                f"DRIVER={{Korvanta {lib}}};JDBC=org.postgresql.Driver;URL={url};"
                f"UID={os.environ['KVT_PG_USER']};PWD={os.environ['KVT_PG_PASSWORD']}", "pg"), id=f"pg-{lib}"))
        if os.environ.get("KVT_MY_PORT"):
            url = (f"jdbc:mariadb://127.0.0.1:{os.environ['KVT_MY_PORT']}/{os.environ['KVT_MY_DB']}"
                   "?allowMultiQueries=true")
            out.append(pytest.param((
                f"DRIVER={{Korvanta {lib}}};JDBC=org.mariadb.jdbc.Driver;URL={url};"
                f"UID={os.environ['KVT_MY_USER']};PWD={os.environ['KVT_MY_PASSWORD']}", "my"), id=f"my-{lib}"))
    return out


def _expected_failure(name):
    """The listed driver fault a test case fails on, or None."""
    path = os.path.join(os.path.dirname(__file__), "..", "expected_failures.txt")
    with open(path, encoding="utf-8") as f:
        for line in f:
            pattern, bar, fault = line.rstrip("\n").partition(" | ")
            if bar and not pattern.startswith("#") and fnmatch.fnmatchcase(name, pattern):
                return fault
    return None


def _series(kind, n):
    """SELECT of the integers 1..n in the engine's own words."""
    return {"pg": f"SELECT g FROM generate_series(1, {n}) AS g", "my": f"SELECT seq FROM seq_1_to_{n}"}.get(
        kind, f"SELECT X FROM SYSTEM_RANGE(1, {n})")


@pytest.fixture(params=_sources())
def conn(request):
    cs, kind = request.param
    fault = _expected_failure(request.node.name)
    if fault:
        pytest.skip("expected failure: " + fault)
    c = pyodbc.connect(cs)
    table = "pyt_" + request.node.name.split("[")[0][5:30] + "_" + request.node.callspec.id.replace("-", "_")
    c.execute(f"DROP TABLE IF EXISTS {table}")
    c.commit()
    yield types.SimpleNamespace(c=c, kind=kind, table=table)
    c.rollback()
    c.autocommit = True
    c.execute(f"DROP TABLE IF EXISTS {table}")
    c.close()


def test_parameters_round_trip_every_common_type(conn):
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (i BIGINT, n NUMERIC(38,8), s VARCHAR(200), d DATE, ts TIMESTAMP, b VARBINARY(100))"
                 if conn.kind != "pg" else
                 f"CREATE TABLE {t} (i BIGINT, n NUMERIC(38,8), s VARCHAR(200), d DATE, ts TIMESTAMP, b BYTEA)")
    row = (9007199254740993, decimal.Decimal("123456789012345678901234567890.12345678"), "caf\u00e9 \U0001F600",
           datetime.date(2024, 2, 29), datetime.datetime(2024, 2, 29, 13, 14, 15), b"\x00\x01\xfe\xff")
    conn.c.execute(f"INSERT INTO {t} VALUES (?, ?, ?, ?, ?, ?)", *row)
    conn.c.execute(f"INSERT INTO {t} VALUES (?, ?, ?, ?, ?, ?)", None, None, None, None, None, None)
    got = conn.c.execute(f"SELECT i, n, s, d, ts, b FROM {t} ORDER BY CASE WHEN i IS NULL THEN 1 ELSE 0 END, i").fetchall()
    assert tuple(got[0]) == row
    assert tuple(got[1]) == (None,) * 6


def test_executemany_and_rowcount(conn):
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (id INT, name VARCHAR(20))")
    cur = conn.c.cursor()
    cur.executemany(f"INSERT INTO {t} VALUES (?, ?)", [(i, f"n{i}") for i in range(50)])
    cur.execute(f"UPDATE {t} SET name = 'x' WHERE id < 10")
    assert cur.rowcount == 10
    assert cur.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] == 50
    cur.execute(f"SELECT id, name FROM {t} ORDER BY id")
    assert [d[0].lower() for d in cur.description] == ["id", "name"]
    assert cur.fetchone()[0] == 0
    assert [r[0] for r in cur.fetchmany(3)] == [1, 2, 3]
    assert len(cur.fetchall()) == 46


def test_long_text_and_many_rows(conn):
    t = conn.table
    body_type = {"pg": "TEXT", "my": "LONGTEXT"}.get(conn.kind, "CLOB")
    conn.c.execute(f"CREATE TABLE {t} (id INT, body {body_type})")
    body = "\U0001F600abc" * 40000
    conn.c.execute(f"INSERT INTO {t} VALUES (?, ?)", 1, body)
    assert conn.c.execute(f"SELECT body FROM {t}").fetchone()[0] == body
    rows = conn.c.execute(_series(conn.kind, 100000)).fetchall()
    assert len(rows) == 100000 and rows[0][0] == 1 and rows[-1][0] == 100000
    assert sum(r[0] for r in rows) == 100000 * 100001 // 2


def test_transactions_commit_and_rollback(conn):
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (id INT)")
    conn.c.commit()
    conn.c.autocommit = False
    conn.c.execute(f"INSERT INTO {t} VALUES (1)")
    conn.c.rollback()
    assert conn.c.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] == 0
    conn.c.execute(f"INSERT INTO {t} VALUES (2)")
    conn.c.commit()
    assert conn.c.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] == 1


def test_an_etl_loop_reads_on_across_its_commits(conn):
    """fetchmany on one cursor, executemany through a second, commit, repeat:
    where the driver says cursors live on past a commit (PostgreSQL, whose
    JDBC driver ends a read at the commit, among them), the reading cursor
    reads on to its last row. H2's JDBC driver says it cannot hold results
    over a commit: the driver manager closes the cursor there."""
    c = conn.c
    if c.getinfo(pyodbc.SQL_CURSOR_COMMIT_BEHAVIOR) != 2:  # SQL_CB_PRESERVE
        assert conn.kind == "h2"
        pytest.skip("the data source closes cursors at commit")
    c.execute(f"CREATE TABLE {conn.table} (n INTEGER, s VARCHAR(20))")
    c.commit()
    src, dst = c.cursor(), c.cursor()
    src.execute(_series(conn.kind, 5000) + " ORDER BY 1")
    total = 0
    while True:
        rows = src.fetchmany(1000)
        if not rows:
            break
        dst.executemany(f"INSERT INTO {conn.table} VALUES (?, ?)", [(r[0], str(r[0])) for r in rows])
        c.commit()
        total += len(rows)
    assert total == 5000
    count, top = c.execute(f"SELECT COUNT(*), MAX(n) FROM {conn.table}").fetchone()
    assert (int(count), int(top)) == (5000, 5000)


def test_errors_raise_with_the_database_state(conn):
    with pytest.raises(pyodbc.Error) as e:
        conn.c.execute("SELECT * FROM no_such_table_pyodbc")
    assert e.value.args[0] in ("42S02", "42S04", "42P01")
    assert "[Korvanta][ODBC][JDBC Server]" in e.value.args[1]


def test_a_failing_statement_in_a_transaction_tells_its_own_error(conn):
    """pyodbc runs in manual commit: the failure is the statement's own, and
    what came before it in the transaction is still there to commit."""
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (id INT)")
    conn.c.commit()
    conn.c.execute(f"INSERT INTO {t} VALUES (1)")
    with pytest.raises(pyodbc.Error) as e:
        conn.c.execute(f"SELECT * FROM {t}_missing")
    assert e.value.args[0] in ("42S02", "42S04", "42P01"), e.value.args
    assert f"{t}_missing" in e.value.args[1].lower()
    conn.c.rollback()
    conn.c.execute(f"INSERT INTO {t} VALUES (2)")
    if conn.kind == "pg":
        # Described before it runs, which the server refuses: it runs all the same.
        assert conn.c.execute(f"SELECT ? + ? FROM {t}", 1, 2).fetchone()[0] == 3
    conn.c.execute(f"INSERT INTO {t} VALUES (3)")
    conn.c.commit()
    assert [r[0] for r in conn.c.execute(f"SELECT id FROM {t} ORDER BY id").fetchall()] == [2, 3]


def test_a_prepared_statement_reads_new_values_after_nextset(conn):
    """The same statement object runs prepared once: each execution sends the
    values it is given, with nextset (SQLMoreResults) between them."""
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (a INT PRIMARY KEY, b VARCHAR(40))")
    cur = conn.c.cursor()
    rows = ((1, "one"), (2, "a longer second value"), (3, None))
    insert = f"INSERT INTO {t} (a, b) VALUES (?, ?)"
    for a, b in rows:
        cur.execute(insert, a, b)
        assert not cur.nextset()
    select = f"SELECT b FROM {t} WHERE a = ?"
    for a, b in rows:
        assert cur.execute(select, a).fetchone()[0] == b
        assert not cur.nextset()
    conn.c.commit()


def test_getinfo_and_nextset(conn):
    dbms = conn.c.getinfo(pyodbc.SQL_DBMS_NAME)
    assert dbms == {"h2": "H2", "pg": "PostgreSQL", "my": "MariaDB"}[conn.kind]
    assert conn.c.getinfo(pyodbc.SQL_DRIVER_ODBC_VER).startswith("03.")
    # The version in ODBC's form (wrappers take other forms for old drivers)
    # and the file name of the library the driver manager loaded.
    assert re.fullmatch(r"\d\d\.\d\d\.\d{4}", conn.c.getinfo(pyodbc.SQL_DRIVER_VER))
    assert re.fullmatch(r"libtarvex..\.so", conn.c.getinfo(pyodbc.SQL_DRIVER_NAME))
    assert conn.c.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR) == ("`" if conn.kind == "my" else '"')
    if conn.kind == "h2":
        return
    # Several results of one batch, stepped through with nextset.
    cur = conn.c.cursor()
    cur.execute("SELECT 1; SELECT 2, 3")
    assert cur.fetchone()[0] == 1
    assert cur.nextset()
    assert tuple(cur.fetchone()) == (2, 3)
    assert not cur.nextset()


def test_catalog_functions(conn):
    c, t = conn.c, conn.table
    # H2 folds unquoted names to upper case, PostgreSQL to lower case, MariaDB keeps them.
    up = str.upper if conn.kind == "h2" else (lambda n: n)
    child, proc = t + "_c", t + "_p"
    c.autocommit = True
    c.execute(f"DROP TABLE IF EXISTS {child}")
    c.execute(f"CREATE TABLE {t} (a INT NOT NULL, b INT NOT NULL, name VARCHAR(30), PRIMARY KEY (a, b))")
    c.execute(f"CREATE UNIQUE INDEX {t}_ux ON {t} (name)")
    c.execute(f"CREATE TABLE {child} (id INT PRIMARY KEY, pa INT, pb INT, FOREIGN KEY (pa, pb) REFERENCES {t} (a, b))")
    if conn.kind == "pg":
        c.execute(f"CREATE OR REPLACE PROCEDURE {proc}(i INTEGER) LANGUAGE sql AS $$ SELECT i + 1 $$")
    elif conn.kind == "my":
        c.execute(f"CREATE OR REPLACE PROCEDURE {proc}(i INTEGER) SELECT i + 1")
    else:
        c.execute(f"DROP ALIAS IF EXISTS {proc}")
        c.execute(f"CREATE ALIAS {proc} FOR 'java.lang.Math.abs(int)'")
    try:
        cur = c.cursor()
        assert [r.table_name for r in cur.tables(table=up(t))] == [up(t)]
        assert [(r.column_name, r.data_type, r.ordinal_position) for r in cur.columns(table=up(t))] == \
            [(up("a"), 4, 1), (up("b"), 4, 2), (up("name"), 12, 3)]
        assert [(r.column_name, r.key_seq) for r in cur.primaryKeys(up(t))] == [(up("a"), 1), (up("b"), 2)]
        fks = [(r.pkcolumn_name, r.fkcolumn_name, r.key_seq) for r in cur.foreignKeys(table=up(t))]
        assert fks == [(up("a"), up("pa"), 1), (up("b"), up("pb"), 2)]
        assert [(r.fkcolumn_name) for r in cur.foreignKeys(foreignTable=up(child))] == [up("pa"), up("pb")]
        stats = [(r.index_name, r.column_name, r.non_unique) for r in cur.statistics(up(t), unique=True)]
        assert (up(t + "_ux"), up("name"), 0) in stats
        assert [r.procedure_name for r in cur.procedures(procedure=up(proc))] == [up(proc)]
        bits = cur.getTypeInfo(pyodbc.SQL_BIT).fetchall()
        assert bits and all(r.data_type == pyodbc.SQL_BIT for r in bits)
        ts = cur.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP).fetchone()
        assert ts.data_type == pyodbc.SQL_TYPE_TIMESTAMP and ts.column_size > 20
    finally:
        c.execute(f"DROP TABLE IF EXISTS {child}")
        c.execute(f"DROP ALIAS IF EXISTS {proc}" if conn.kind == "h2" else f"DROP PROCEDURE IF EXISTS {proc}")


def test_datetime_parameters_keep_their_fractions(conn):
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (ts TIMESTAMP(6))")
    value = datetime.datetime(2024, 5, 6, 7, 8, 9, 123456)
    conn.c.execute(f"INSERT INTO {t} VALUES (?)", value)
    assert conn.c.execute(f"SELECT ts FROM {t}").fetchone()[0] == value
    assert conn.c.execute(f"SELECT COUNT(*) FROM {t} WHERE ts = ?", value).fetchone()[0] == 1


def test_zoned_timestamps_come_back_as_datetime_and_zoned_times_as_their_text(conn):
    """A zoned timestamp is described as a timestamp: pyodbc makes a datetime
    of it, the wall-clock time as written. A zoned time is described as its
    text, which keeps the offset and the fraction a time structure drops."""
    if conn.kind == "my":
        pytest.skip("MariaDB has no zoned types")
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (ts TIMESTAMP(6) WITH TIME ZONE, tt TIME(6) WITH TIME ZONE)")
    conn.c.execute(f"INSERT INTO {t} VALUES (TIMESTAMP WITH TIME ZONE '2011-02-15 15:49:18.25+00', "
                   "TIME WITH TIME ZONE '13:45:12.345678+05:30')")
    cur = conn.c.cursor()
    if conn.kind == "pg":
        cur.execute("SET TIME ZONE 'UTC'")
    ts, tt = cur.execute(f"SELECT ts, tt FROM {t}").fetchone()
    assert [d[1] for d in cur.description] == [datetime.datetime, str]
    assert ts == datetime.datetime(2011, 2, 15, 15, 49, 18, 250000)
    assert tt == "13:45:12.345678+05:30"


def test_prepared_select_sees_rows_inserted_after_the_first_prepare(conn):
    # pyodbc prepares a statement once and runs it again for the same text.
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (id INT)")
    cur = conn.c.cursor()
    assert cur.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] == 0
    conn.c.execute(f"INSERT INTO {t} VALUES (1)")
    assert cur.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] == 1


def test_text_decimals_and_unmapped_types_come_back_whole(conn):
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (a VARCHAR(3), d DECIMAL(39,0))")
    conn.c.execute(f"INSERT INTO {t} VALUES (?, ?)", "\u00e4\u00f6\u00fc", decimal.Decimal("9" * 38 + "1"))
    a, d = conn.c.execute(f"SELECT a, d FROM {t}").fetchone()
    assert a == "\u00e4\u00f6\u00fc"
    assert d == decimal.Decimal("9" * 38 + "1")
    if conn.kind == "my":
        return  # MariaDB has no array type
    arr = conn.c.execute("SELECT ARRAY[1, 2, 3]").fetchone()[0]
    assert arr in ("[1, 2, 3]", "{1,2,3}")


def test_update_of_no_rows_counts_zero(conn):
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (id INT)")
    assert conn.c.execute(f"UPDATE {t} SET id = 2 WHERE id = 1").rowcount == 0
    assert conn.c.execute(f"DELETE FROM {t} WHERE id = ? -- any ?", 1).rowcount == 0


def test_autocommit_off_at_connect_holds(conn):
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (id INT)")
    conn.c.commit()
    c = pyodbc.connect(_cs_of(conn), autocommit=False)
    assert c.autocommit is False
    c.execute(f"INSERT INTO {t} VALUES (1)")
    c.rollback()
    c.close()
    assert conn.c.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] == 0


def test_escapes_take_each_marker_once(conn):
    cur = conn.c.cursor()
    assert tuple(cur.execute("SELECT {fn RIGHT(?, ?)}, {fn LCASE(?)}", "abcde", 2, "XY").fetchone()) == ("de", "xy")
    if conn.kind == "my":
        return  # MariaDB's CALL runs stored procedures only, never a function such as length
    assert cur.execute("{ call length(?) }", "abcd").fetchone()[0] == 4
    assert cur.execute("{ call right(?, ?) }", "abcde", 2).fetchone()[0] == "de"


def _cs_of(conn):
    for p in _sources():
        cs, kind = p.values[0]
        if kind == conn.kind and conn.table.endswith(p.id.replace("-", "_")):
            return cs
    raise AssertionError("no source")


def _typed_table(conn):
    t = conn.table
    binary, boolean = ("BYTEA", "BOOLEAN") if conn.kind == "pg" else ("VARBINARY(20)", "BOOLEAN")
    conn.c.execute(f"CREATE TABLE {t} (id INTEGER NOT NULL PRIMARY KEY, si SMALLINT, bi BIGINT, dn DECIMAL(12,3), "
                   f"r REAL, f DOUBLE PRECISION, vc VARCHAR(40), ch CHAR(5), d DATE, tm TIME, ts TIMESTAMP, "
                   f"bo {boolean}, bn {binary})")
    return t, ["si", "bi", "dn", "r", "f", "vc", "ch", "d", "tm", "ts", "bo", "bn"]


_TYPED_ROW = (-12345, 9007199254740993, decimal.Decimal("123456789.125"), 1.5, -2.25e10, "caf\u00e9", "abcde",
              datetime.date(1999, 12, 31), datetime.time(23, 59, 58), datetime.datetime(2024, 2, 29, 13, 14, 15),
              True, b"\x00\x01\xfe\xff")


def test_parameters_of_every_type_bind_through_the_described_columns(conn):
    """No setinputsizes: pyodbc binds by the values and asks the driver to
    describe the markers of INSERT, UPDATE ... SET ... WHERE and SELECT ... WHERE."""
    t, cols = _typed_table(conn)
    cur = conn.c.cursor()
    cur.execute(f"INSERT INTO {t} VALUES (?, {', '.join('?' * len(cols))})", 1, *_TYPED_ROW)
    cur.execute(f"INSERT INTO {t} (id, {', '.join(cols)}) VALUES (?, {', '.join('?' * len(cols))})", 2, *_TYPED_ROW)
    for i, c in enumerate(cols):
        got = cur.execute(f"SELECT COUNT(*) FROM {t} WHERE {c} = ?", _TYPED_ROW[i]).fetchone()[0]
        assert got == 2, c
        cur.execute(f"UPDATE {t} SET {c} = ? WHERE id = ?", _TYPED_ROW[i], 2)
        assert cur.rowcount == 1, c
    got = cur.execute(f"SELECT id FROM {t} WHERE id IN (?, ?) AND vc LIKE ? ORDER BY id", 1, 2, "caf%").fetchall()
    assert [tuple(r) for r in got] == [(1,), (2,)]
    rows = cur.execute(f"SELECT {', '.join(cols)} FROM {t} ORDER BY id").fetchall()
    for row in rows:
        assert tuple(row) == _TYPED_ROW


def test_null_parameters_of_every_type(conn):
    """None carries no type of its own: the described type binds it."""
    t, cols = _typed_table(conn)
    cur = conn.c.cursor()
    cur.execute(f"INSERT INTO {t} VALUES (?, {', '.join('?' * len(cols))})", 1, *([None] * len(cols)))
    cur.execute(f"INSERT INTO {t} (id, {', '.join(cols)}) VALUES (?, {', '.join('?' * len(cols))})", 2, *_TYPED_ROW)
    for c in cols:
        cur.execute(f"UPDATE {t} SET {c} = ? WHERE id = ?", None, 2)
        assert cur.rowcount == 1, c
        assert cur.execute(f"SELECT COUNT(*) FROM {t} WHERE {c} = ? OR {c} IS NULL", None).fetchone()[0] == 2, c
    rows = cur.execute(f"SELECT {', '.join(cols)} FROM {t} ORDER BY id").fetchall()
    assert [tuple(r) for r in rows] == [(None,) * len(cols)] * 2


def test_binary_values_come_back_whole_whatever_their_described_size(conn):
    """MariaDB's geometry (its JDBC driver gives no length) and H2's UUID
    (16 bytes, printed in 36 characters) read as the bytes the data source
    holds, its own hex text of them the oracle."""
    if conn.kind == "my":
        conn.c.execute(f"CREATE TABLE {conn.table} (k INT PRIMARY KEY, v GEOMETRY)")
        conn.c.execute(f"INSERT INTO {conn.table} VALUES (1, ST_GeomFromText('POINT(1 2)')), "
                       "(2, ST_GeomFromText('LINESTRING(1 2, 3 4, 5 6, 7 8, 9 10)')), "
                       "(3, ST_GeomFromText('POLYGON((0 0, 10 0, 10 10, 0 10, 0 0))'))")
        hex_text = "HEX(v)"
    elif conn.kind == "h2":
        conn.c.execute(f"CREATE TABLE {conn.table} (k INT PRIMARY KEY, v UUID)")
        conn.c.execute(f"INSERT INTO {conn.table} VALUES (1, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'), "
                       "(2, '00000000-0000-0000-0000-0000000000ff')")
        hex_text = "RAWTOHEX(CAST(v AS VARBINARY))"
    else:
        pytest.skip("no binary column of an unknown or printed size")
    rows = conn.c.execute(f"SELECT v, {hex_text} FROM {conn.table} ORDER BY k").fetchall()
    assert [bytes(r[0]).hex().upper() for r in rows] == [r[1].upper() for r in rows]


def test_a_long_read_in_manual_commit_streams_within_a_small_heap(conn):
    # pyodbc's default is manual commit: a long result must still come a block
    # at a time, so a VM heap far smaller than the result reads every row.
    if conn.kind == "h2":
        pytest.skip("the in-memory database lives in the VM's own heap")
    rows = 200000
    source = {"pg": f"g AS id, repeat('x', 200) AS pad FROM generate_series(1, {rows}) AS g",
              "my": f"seq AS id, REPEAT('x', 200) AS pad FROM seq_1_to_{rows}"}[conn.kind]
    conn.c.execute(f"CREATE TABLE {conn.table} AS SELECT {source}")
    conn.c.commit()
    child = ("import pyodbc, sys\n"
             "c = pyodbc.connect(sys.argv[1])\n"
             "cur = c.cursor()\n"
             f"cur.execute('SELECT id, pad FROM {conn.table}')\n"
             "n = total = 0\n"
             "while True:\n"
             "    got = cur.fetchmany(1000)\n"
             "    if not got: break\n"
             "    n += len(got); total += sum(r[0] for r in got)\n"
             "print(n, total)\n")
    env = dict(os.environ, KVT_JVM_OPTS="-Xmx32m")
    done = subprocess.run([sys.executable, "-c", child, _cs_of(conn)], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == [str(rows), str(rows * (rows + 1) // 2)]


def test_mariadb_zero_dates_and_years_read_whole_rows(conn):
    """MariaDB's zero dates read as None with their rows (a whole fetchall, as pandas.read_sql makes), its YEAR
    as the year's number."""
    if conn.kind != "my":
        pytest.skip("only MariaDB stores zero dates and YEAR")
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (id INT, d DATE, dt DATETIME, y YEAR)")
    conn.c.execute(f"INSERT INTO {t} VALUES (1, '0000-00-00', '0000-00-00 00:00:00', 0), "
                   f"(2, '2020-01-02', '2020-01-02 03:04:05', 2155)")
    got = [tuple(r) for r in conn.c.execute(f"SELECT id, d, dt, y FROM {t} ORDER BY id").fetchall()]
    assert got == [(1, None, None, 0), (2, datetime.date(2020, 1, 2), datetime.datetime(2020, 1, 2, 3, 4, 5), 2155)]


# The PostgreSQL URL options the README recommends.
PG_RECOMMENDED = "stringtype=unspecified&autosave=always&cleanupSavepoints=true"


@pytest.mark.parametrize("lib", LIBS)
def test_a_long_transaction_holds_with_the_recommended_postgresql_options(lib):
    """A transaction of more statements than the server keeps savepoints for
    (about 12,000 with autosave alone) commits whole, and a failing statement
    in it still leaves the rest."""
    if not os.environ.get("KVT_PG_PORT"):
        pytest.skip("no PostgreSQL instance")
    url = f"jdbc:postgresql://127.0.0.1:{os.environ['KVT_PG_PORT']}/postgres?{PG_RECOMMENDED}"
    c = pyodbc.connect(f"DRIVER={{Korvanta {lib}}};JDBC=org.postgresql.Driver;URL={url};"
                       f"UID={os.environ['KVT_PG_USER']};PWD={os.environ['KVT_PG_PASSWORD']}")
    t = f"pyt_long_txn_{lib}"
    c.execute(f"DROP TABLE IF EXISTS {t}")
    c.execute(f"CREATE TABLE {t} (id INT PRIMARY KEY, name VARCHAR(20))")
    c.commit()
    n = 30000
    cur = c.cursor()
    cur.executemany(f"INSERT INTO {t} VALUES (?, ?)", [(i, f"n{i}") for i in range(n)])
    with pytest.raises(pyodbc.IntegrityError):
        cur.execute(f"INSERT INTO {t} VALUES (?, ?)", 0, "again")
    cur.execute(f"INSERT INTO {t} VALUES (?, ?)", n, "last")
    c.commit()
    assert tuple(cur.execute(f"SELECT COUNT(*), MAX(id) FROM {t}").fetchone()) == (n + 1, n)
    c.execute(f"DROP TABLE {t}")
    c.commit()
    c.close()


def test_fast_executemany_writes_fractions_and_unbounded_text(conn):
    """pyodbc's fast_executemany sizes its arrays by SQLDescribeParam: a
    numeric without a precision takes fractions, and text, jsonb, bytea and
    a uuid take a thousand rows (long values among them) without running
    out of memory, each stored whole. Text goes to uuid and jsonb as pgjdbc
    sends it with stringtype=unspecified."""
    if conn.kind != "pg":
        pytest.skip("PostgreSQL's unconstrained numeric, text, uuid, jsonb and bytea")
    t = conn.table
    conn.c.execute(f"CREATE TABLE {t} (k INT, n NUMERIC, s TEXT, u UUID, j JSONB, b BYTEA)")
    conn.c.commit()
    c = pyodbc.connect(_cs_of(conn).replace("/postgres;", "/postgres?stringtype=unspecified;"))
    rows = [(k, decimal.Decimal(f"{k}.123456789"), ("x" * 20000 if k == 7 else f"text {k}"),
             f"a0eebc99-9c0b-4ef8-bb6d-{k:012d}", f'{{"k": {k}}}', bytes([k % 256]) * (k % 50 + 1))
            for k in range(1000)]
    cur = c.cursor()
    cur.fast_executemany = True
    cur.executemany(f"INSERT INTO {t} VALUES (?, ?, ?, ?, ?, ?)", rows)
    c.commit()
    c.close()
    got = conn.c.execute(f"SELECT k, n, s, CAST(u AS TEXT), CAST(j AS TEXT), b FROM {t} ORDER BY k").fetchall()
    assert [(r[0], r[1], r[2], r[3], r[4], bytes(r[5])) for r in got] == rows
