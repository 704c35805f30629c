package korvanta.support;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Timestamp;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.ZoneId;
import java.time.zone.ZoneOffsetTransition;
import java.util.GregorianCalendar;
import java.util.Locale;
import java.util.TimeZone;

/**
 * Sets the parameters of a block of rows and adds each row to the statement's
 * batch, so that a parameter array costs one call from C instead of one per
 * value; or sets the parameters of one row of many markers. The driver has
 * already converted every value for its setter; the buffer (little-endian)
 * holds one 24-byte slot per row and marker:
 * <pre>
 *   slot (r, j) at (r * markers + j) * 24:  int code, int length, long a, long b
 * </pre>
 * Numbers are in a (doubles as their bits), text and bytes at offset a of the
 * buffer (UTF-8 bytes, or UTF-16 units for the wide codes), dates and times
 * packed into a (year in bits 0-15, then month, day, hour, minute and second
 * a byte each) with the fraction in b, the SQL type of a NULL in a.
 * Dates and times are set by setDateTime, which every path that writes them shares.
 * The driver defines this class into the VM itself when it is not on the
 * class path, so it uses nothing beyond Java 8.
 */
public final class BatchWriter {
    // The driver's codes of the calls (agent_params.cpp).
    static final int UNBOUND = 0, NULL = 1, STRING = 2, WSTRING = 3, BIGDECIMAL = 4, INT = 5, LONG = 6, SHORT = 7,
                     BYTE = 8, FLOAT = 9, DOUBLE = 10, DATE = 11, TIME = 12, TIMESTAMP = 13, CHARSTREAM = 14,
                     WCHARSTREAM = 15, BINSTREAM = 16, BYTES = 17, BOOLEAN = 18;
    static final int SLOT = 24;

    private BatchWriter() {
    }

    /**
     * Sets and adds rows rows of markers parameters each. legacy: the driver is known to refuse java.time values;
     * answers whether it is known now.
     */
    public static boolean add(PreparedStatement ps, ByteBuffer buffer, int rows, int markers, boolean legacy)
            throws SQLException {
        final ByteBuffer buf = buffer.order(ByteOrder.LITTLE_ENDIAN);
        for (int r = 0; r < rows; ++r) {
            ps.clearParameters();
            legacy = setRow(ps, buf, r, markers, legacy);
            ps.addBatch();
        }
        return legacy;
    }

    /** Sets the markers parameters of the one row the buffer holds; legacy as for add. */
    public static boolean set(PreparedStatement ps, ByteBuffer buffer, int markers, boolean legacy)
            throws SQLException {
        return setRow(ps, buffer.order(ByteOrder.LITTLE_ENDIAN), 0, markers, legacy);
    }

    /**
     * Sets a DATE, TIME or TIMESTAMP of the fields packed in a (the slot's layout) and nanos as the application
     * gave them. java.time values count days in the proleptic Gregorian calendar, as SQL does, and have no zone.
     * A driver that refuses them (legacy, or it throws now) gets java.sql values, which count days before
     * 1582-10-15 in the Julian calendar: such a day goes as its text. A timestamp that the VM's zone skips (a
     * daylight-saving gap) moves on its way through that zone, in java.sql values and in the java.time values of
     * drivers that convert them through it: it goes as the instant at the offset before the gap with a
     * calendar of that fixed offset, which gives back the same wall-clock time. Answers legacy.
     */
    public static boolean setDateTime(PreparedStatement ps, int index, int code, long a, int nanos, boolean legacy)
            throws SQLException {
        final int y = year(a), mo = field(a, 16), d = field(a, 24), h = field(a, 32), mi = field(a, 40),
                  s = field(a, 48);
        if (y == Short.MIN_VALUE && mo == 0 && code != TIME) {
            // A value beyond the years a cell has, read as infinity (day 1) or
            // -infinity: the driver's own, which it takes as the largest and
            // smallest java.time values (pgjdbc).
            ps.setObject(index, code == DATE ? (d != 0 ? LocalDate.MAX : LocalDate.MIN)
                                             : (d != 0 ? LocalDateTime.MAX : LocalDateTime.MIN));
            return legacy;
        }
        if (code == TIME && h == 24) {
            // The end of a day, which no java.time or java.sql value holds:
            // its text, of no type of its own, which a data source that stores
            // it (PostgreSQL) reads as the time it is compared with or stored in.
            ps.setObject(index, "24:00:00", java.sql.Types.OTHER);
            return legacy;
        }
        if (code == TIMESTAMP) {
            final LocalDateTime t = LocalDateTime.of(y, mo, d, h, mi, s, nanos);
            final ZoneOffsetTransition gap = ZoneId.systemDefault().getRules().getTransition(t);
            if (gap != null && gap.isGap()) {
                final GregorianCalendar fixed = new GregorianCalendar(TimeZone.getTimeZone(gap.getOffsetBefore()));
                fixed.setGregorianChange(new java.util.Date(Long.MIN_VALUE));
                ps.setTimestamp(index, Timestamp.from(t.toInstant(gap.getOffsetBefore())), fixed);
                return legacy;
            }
        }
        if (!legacy) {
            try {
                ps.setObject(index, code == DATE ? LocalDate.of(y, mo, d)
                                    : code == TIME ? LocalTime.of(h, mi, s, nanos)
                                    : LocalDateTime.of(y, mo, d, h, mi, s, nanos));
                return false;
            } catch (SQLException | RuntimeException refused) {
                // Decided once: the caller remembers the refusal for the connection.
            }
        }
        setLegacy(ps, index, code, y, mo, d, h, mi, s, nanos);
        return true;
    }

    /**
     * Whether the driver sends java.time's 1582-10-10, a day java.sql's Julian calendar skips, as that day:
     * read back through CAST(? AS DATE). A driver that converts java.time values through java.sql ones moves it
     * ten days on, and moves year 0 (java.sql's calendar has none) to year 1: both then go as their text. Asked as
     * a SELECT without a table, else as VALUES; where neither can be asked the driver is taken at its word.
     */
    public static boolean keepsSkippedDays(Connection c) {
        for (String sql : new String[] {"SELECT CAST(? AS DATE)", "VALUES (CAST(? AS DATE))"}) {
            try (PreparedStatement p = c.prepareStatement(sql)) {
                p.setObject(1, LocalDate.of(1582, 10, 10));
                try (ResultSet rs = p.executeQuery()) {
                    return !rs.next() || !String.valueOf(rs.getString(1)).startsWith("1582-10-20");
                }
            } catch (SQLException | RuntimeException unknown) {
                // The other form, or no answer.
            }
        }
        return true;
    }

    @SuppressWarnings("deprecation")
    private static void setLegacy(PreparedStatement ps, int index, int code, int y, int mo, int d, int h, int mi,
                                  int s, int nanos) throws SQLException {
        if (code == TIME && nanos % 1000000 == 0) {
            // java.sql.Time holds milliseconds.
            ps.setTime(index, new java.sql.Time(new java.sql.Time(h, mi, s).getTime() + nanos / 1000000));
        } else if (code == TIME) {
            ps.setString(index, String.format(Locale.ROOT, "%02d:%02d:%02d.%09d", h, mi, s, nanos).replaceAll("0+$", ""));
        } else if (y * 10000 + mo * 100 + d < 15821015) {
            String text = String.format(Locale.ROOT, y < 0 ? "-%04d-%02d-%02d" : "%04d-%02d-%02d", Math.abs(y), mo, d);
            if (code == TIMESTAMP) {
                text += String.format(Locale.ROOT, " %02d:%02d:%02d", h, mi, s);
                if (nanos != 0) text += String.format(Locale.ROOT, ".%09d", nanos).replaceAll("0+$", "");
            }
            ps.setString(index, text);
        } else if (code == DATE) {
            ps.setDate(index, new java.sql.Date(y - 1900, mo - 1, d));
        } else {
            ps.setTimestamp(index, new Timestamp(y - 1900, mo - 1, d, h, mi, s, nanos));
        }
    }

    private static boolean setRow(PreparedStatement ps, ByteBuffer buf, int r, int markers, boolean legacy)
            throws SQLException {
        for (int j = 0; j < markers; ++j) {
            final int at = (r * markers + j) * SLOT;
            final int index = j + 1;
            final int length = buf.getInt(at + 4);
            final long a = buf.getLong(at + 8);
            switch (buf.getInt(at)) {
            case UNBOUND: break;
            case NULL: ps.setNull(index, (int) a); break;
            case STRING: ps.setString(index, text(buf, a, length)); break;
            case WSTRING: ps.setString(index, wide(buf, a, length)); break;
            case BIGDECIMAL: ps.setBigDecimal(index, new java.math.BigDecimal(text(buf, a, length))); break;
            case INT: ps.setInt(index, (int) a); break;
            case LONG: ps.setLong(index, a); break;
            case SHORT: ps.setShort(index, (short) a); break;
            case BYTE: ps.setByte(index, (byte) a); break;
            case FLOAT: ps.setFloat(index, (float) Double.longBitsToDouble(a)); break;
            case DOUBLE: ps.setDouble(index, Double.longBitsToDouble(a)); break;
            case DATE:
            case TIME:
            case TIMESTAMP:
                legacy = setDateTime(ps, index, buf.getInt(at), a, (int) buf.getLong(at + 16), legacy);
                break;
            case CHARSTREAM:
            case WCHARSTREAM: {
                String v = buf.getInt(at) == CHARSTREAM ? text(buf, a, length) : wide(buf, a, length);
                ps.setCharacterStream(index, new java.io.StringReader(v), v.length());
                break;
            }
            case BINSTREAM:
                ps.setBinaryStream(index, new java.io.ByteArrayInputStream(bytes(buf, a, length)), length);
                break;
            case BYTES: ps.setBytes(index, bytes(buf, a, length)); break;
            case BOOLEAN: ps.setBoolean(index, a != 0); break;
            default: throw new IllegalStateException("Parameter code " + buf.getInt(at));
            }
        }
        return legacy;
    }

    private static int year(long a) {
        return (short) (a & 0xFFFF);
    }

    private static int field(long a, int shift) {
        return (int) ((a >>> shift) & 0xFF);
    }

    private static byte[] bytes(ByteBuffer buf, long at, int length) {
        byte[] b = new byte[length];
        ByteBuffer d = buf.duplicate();
        d.position((int) at);
        d.get(b);
        return b;
    }

    private static String text(ByteBuffer buf, long at, int length) {
        return new String(bytes(buf, at, length), StandardCharsets.UTF_8);
    }

    private static String wide(ByteBuffer buf, long at, int length) {
        char[] c = new char[length];
        for (int i = 0; i < length; ++i) c[i] = buf.getChar((int) at + 2 * i);
        return new String(c);
    }
}
