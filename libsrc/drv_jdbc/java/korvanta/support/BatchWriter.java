package korvanta.support;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.sql.PreparedStatement;
import java.sql.SQLException;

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

    /** Sets and adds rows rows of markers parameters each. */
    public static void add(PreparedStatement ps, ByteBuffer buffer, int rows, int markers) throws SQLException {
        final ByteBuffer buf = buffer.order(ByteOrder.LITTLE_ENDIAN);
        for (int r = 0; r < rows; ++r) {
            ps.clearParameters();
            setRow(ps, buf, r, markers);
            ps.addBatch();
        }
    }

    /** Sets the markers parameters of the one row the buffer holds. */
    public static void set(PreparedStatement ps, ByteBuffer buffer, int markers) throws SQLException {
        setRow(ps, buffer.order(ByteOrder.LITTLE_ENDIAN), 0, markers);
    }

    @SuppressWarnings("deprecation")
    private static void setRow(PreparedStatement ps, ByteBuffer buf, int r, int markers) throws SQLException {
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
                ps.setDate(index, new java.sql.Date(year(a) - 1900, field(a, 16) - 1, field(a, 24)));
                break;
            case TIME: ps.setTime(index, new java.sql.Time(field(a, 32), field(a, 40), field(a, 48))); break;
            case TIMESTAMP:
                ps.setTimestamp(index, new java.sql.Timestamp(year(a) - 1900, field(a, 16) - 1, field(a, 24),
                                                              field(a, 32), field(a, 40), field(a, 48),
                                                              (int) buf.getLong(at + 16)));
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
