package korvanta.support;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.sql.ResultSet;

/**
 * Reads rows of a ResultSet in blocks into a buffer that the ODBC driver reads
 * in place, so that a block of rows costs one call from C instead of one per
 * value. Each column gets the typed getter its value kind needs and is written
 * in the driver's own cell layout (little-endian):
 * <pre>
 *   column c, row r:  data at offset[c] + r * width[c]
 *   length of (c, r): int at lengthBase + (c * rows + r) * 4   (bytes or UTF-16 units)
 *   NULL flag (c, r): byte at nullBase + c * rows + r          (1 = NULL)
 * </pre>
 * Text is cut between characters as the driver's per-value reads cut it.
 * Long values (text and bytes the driver keeps by pointer) are read in the
 * same pass, in column order, and held as objects for C to take one by one:
 * held[c * rows + r], their NULL flags as above.
 * A number whose typed getter refuses it (a data exception, such as a
 * currency text the driver cannot parse) is read as text instead: its NULL
 * flag is REFUSED and the text waits in refusedText(c * rows + r), for C to
 * convert as it converts a character column's text.
 * The driver defines this class into the VM itself when it is not on the class
 * path, so it uses nothing beyond Java 8.
 */
public final class BlockReader {
    // The driver's value kinds this reader knows.
    static final int CHAR = 1, BIT = 2, TINYINT = 3, SHORT = 4, LONG = 5, FLOAT = 9, DOUBLE = 10, DATE = 11,
                     TIME = 12, TIMESTAMP = 13, BINARY = 14, CHAR_NTS = 17, VARCHAR4 = 20, VARBINARY4 = 23,
                     WCHAR = 24, WCHAR_NTS = 25, WVARCHAR4 = 27,
                     LONG_TEXT = 15, LONG_BYTES = 16, LONG_WTEXT = 26,
                     EXACT = 64,        // CHAR_NTS holding an exact numeric (NUMERIC, DECIMAL)
                     ZONED_TIME = 65,   // CHAR_NTS holding a time with a zone offset
                     TIME_OF_DAY = 66;  // TIMESTAMP holding a TIME column's time and fraction, date 0
    /** A bit of a kind given to the constructor: a long text column of arrays (arrayText). */
    static final int ARRAY_TEXT = 0x100;

    /** Bits of read's answer beside the count of rows. */
    public static final int AT_END = 0x40000000, FAILED = 0x20000000;
    /** The NULL flag of a value whose typed getter refused it. */
    public static final byte REFUSED = 2;

    private ResultSet rs;
    private final int[] given;                // the kinds as made, for a reader taken on by a new result
    private final int[] kinds;
    private final int[] widths;
    private ByteBuffer buf;
    private java.nio.CharBuffer units;   // buf as UTF-16 units, for text at even offsets
    private int rows;
    private int[] offsets;
    private int lengthBase, nullBase;
    private Object[] held;                    // long values of the block, or null without long columns
    private String[] refused;                 // texts of values refused by their getters, or null before any
    private Throwable failure;
    private char[] chars = new char[64];
    private java.util.TimeZone zone;          // the default time zone, taken for each block
    private final int[] fields = new int[7];  // year, month, day, hour, minute, second, nanoseconds
    private final boolean[] legacy;           // columns whose driver refused java.time values
    private final boolean[] exact;            // EXACT columns not yet refused by getBigDecimal
    private final boolean[] zoned;            // ZONED_TIME columns not yet refused as java.time.OffsetTime
    private final boolean[] clock;            // TIME_OF_DAY columns
    private final boolean[] array;            // ARRAY_TEXT columns
    private final byte[] text = new byte[21];   // an exact numeric's plain text: sign, 19 digits, point

    public BlockReader(ResultSet rs, int[] kinds, int[] widths) {
        this.given = kinds;
        this.widths = widths;
        this.legacy = new boolean[kinds.length];
        this.exact = new boolean[kinds.length];
        this.zoned = new boolean[kinds.length];
        this.clock = new boolean[kinds.length];
        this.array = new boolean[kinds.length];
        this.kinds = new int[kinds.length];
        reset(rs);
    }

    /**
     * Reads rs from now on, with what the last result taught (a getter its
     * driver refused) forgotten: a statement's next result of the same
     * columns takes the reader and its buffer over.
     */
    public void reset(ResultSet rs) {
        this.rs = rs;
        failure = null;
        for (int c = 0; c < given.length; ++c) {
            legacy[c] = false;
            array[c] = (given[c] & ARRAY_TEXT) != 0;
            final int kind = given[c] & ~ARRAY_TEXT;
            exact[c] = kind == EXACT;
            zoned[c] = kind == ZONED_TIME;
            clock[c] = kind == TIME_OF_DAY;
            this.kinds[c] = exact[c] || zoned[c] ? CHAR_NTS : clock[c] ? TIMESTAMP : kind;
        }
    }

    /** A buffer of room for `rows` rows laid out as above. */
    public void setBuffer(ByteBuffer buffer, int rows, int[] offsets, int lengthBase, int nullBase, Object[] held) {
        this.held = held;
        this.buf = buffer.order(ByteOrder.LITTLE_ENDIAN);
        this.units = buf.duplicate().order(ByteOrder.LITTLE_ENDIAN).asCharBuffer();
        this.rows = rows;
        this.offsets = offsets;
        this.lengthBase = lengthBase;
        this.nullBase = nullBase;
    }

    /**
     * Reads up to max rows (at most the buffer's). Answers the rows read
     * completely, with AT_END when the result ended and FAILED when a call
     * threw: the rows before the failing one are in the buffer, the exception
     * waits in failure().
     */
    public int read(int max) {
        if (max > rows) max = rows;
        failure = null;
        if (held != null) java.util.Arrays.fill(held, null);
        if (refused != null) java.util.Arrays.fill(refused, null);
        zone = java.util.TimeZone.getDefault();
        int r = 0;
        try {
            for (; r < max; ++r) {
                if (!rs.next()) return r | AT_END;
                for (int c = 0; c < kinds.length; ++c) {
                    // The length and NULL flag are written here rather than in
                    // readValue: the getters it inlines leave the compiler no
                    // room to inline these writes there as well.
                    final int got = readValue(c, r);
                    buf.putInt(lengthBase + (c * rows + r) * 4, got >>> 2);
                    // JDBC reads SQL NULL as 0, false or an empty value: only those ask wasNull.
                    final boolean isNull = (got & IS_NULL) != 0 || (got & NOT_NULL) == 0 && rs.wasNull();
                    buf.put(nullBase + c * rows + r, (got & TEXT) == TEXT ? REFUSED : (byte) (isNull ? 1 : 0));
                }
            }
            return r;
        } catch (Throwable t) {
            failure = t;
            return r | FAILED;
        }
    }

    public Throwable failure() {
        Throwable t = failure;
        failure = null;
        return t;
    }

    /** Bits of readValue's answer below the value's length; both: the value's text waits. */
    private static final int NOT_NULL = 1, IS_NULL = 2, TEXT = NOT_NULL | IS_NULL;

    /**
     * Whether t is a getter's refusal of the value it was asked to read (a
     * data exception: SQLSTATE class 22) rather than a failure of the read.
     */
    public static boolean refusesValue(Throwable t) {
        if (t instanceof java.sql.SQLDataException) return true;
        if (!(t instanceof java.sql.SQLException)) return false;
        final String state = ((java.sql.SQLException) t).getSQLState();
        return state != null && state.startsWith("22");
    }

    /** The text of a value its getter refused, at c * rows + r. */
    public String refusedText(int index) {
        return refused == null ? null : refused[index];
    }

    /**
     * Column c's value as text after its typed getter refused it with e: an
     * answer of readValue; e again when it is no refusal of the value.
     */
    private int readRefused(int c, int r, java.sql.SQLException e) throws java.sql.SQLException {
        if (!refusesValue(e)) throw e;
        final String v = rs.getString(c + 1);
        if (v == null) return IS_NULL;
        if (refused == null) refused = new String[kinds.length * rows];
        refused[c * rows + r] = v;
        return TEXT;
    }

    /**
     * Reads column c of the current row into row r of the block. Answers the
     * value's length shifted left by two, with NOT_NULL when the value read
     * cannot be what a NULL reads as and IS_NULL when the getter answered
     * NULL itself; with neither, wasNull tells.
     */
    private int readValue(int c, int r) throws Exception {
        final int col = c + 1;
        final int w = widths[c];
        final int at = offsets[c] + r * w;
        int length = 0;
        boolean value;   // the value read cannot be what a NULL reads as
        if (kinds[c] >= BIT && kinds[c] <= DOUBLE) {
            try {
                return readNumber(kinds[c], col, at);
            } catch (java.sql.SQLException e) {
                return readRefused(c, r, e);
            }
        }
        switch (kinds[c]) {
        // A date or time getter answers NULL as null, and a driver may answer a
        // value it has no date for (MariaDB's zero date) so too without
        // counting it as NULL: null is NULL, wasNull is not asked.
        case DATE: {
            value = dateTime(c, col, false);
            buf.putInt(at, fields[0] & 0xFFFF | fields[1] << 16).putShort(at + 4, (short) fields[2]);
            return value ? NOT_NULL : IS_NULL;
        }
        case TIME: {
            value = timeOfDay(c, col);
            buf.putShort(at, (short) fields[3]).putShort(at + 2, (short) fields[4]).putShort(at + 4, (short) fields[5]);
            return value ? NOT_NULL : IS_NULL;
        }
        case TIMESTAMP: {
            value = clock[c] ? timeOfDay(c, col) : dateTime(c, col, true);
            buf.putLong(at, fields[0] & 0xFFFFL | (long) fields[1] << 16 | (long) fields[2] << 32 | (long) fields[3] << 48);
            buf.putLong(at + 8, fields[4] & 0xFFFFL | (fields[5] & 0xFFFFL) << 16 | (long) fields[6] << 32);
            return value ? NOT_NULL : IS_NULL;
        }
        case CHAR: length = putText(rs.getString(col), at, w); value = length > 0; break;
        case CHAR_NTS:
            if (exact[c]) {
                return putExact(c, col, at, w - 1);
            }
            length = putText(zoned[c] ? zonedTime(c, col) : rs.getString(col), at, w - 1);
            value = length > 0;
            break;
        case VARCHAR4:
            length = putText(rs.getString(col), at + 4, w - 4);
            buf.putInt(at, length);
            value = length > 0;
            break;
        case WCHAR: length = putWide(rs.getString(col), at, w / 2); value = length > 0; break;
        case WCHAR_NTS: length = putWide(rs.getString(col), at, w / 2 - 1); value = length > 0; break;
        case WVARCHAR4:
            length = putWide(rs.getString(col), at + 4, (w - 4) / 2);
            buf.putInt(at, length);
            value = length > 0;
            break;
        case BINARY: length = putBytes(rs.getBytes(col), at, w); value = length > 0; break;
        case VARBINARY4:
            length = putBytes(rs.getBytes(col), at + 4, w - 4);
            buf.putInt(at, length);
            value = length > 0;
            break;
        case LONG_TEXT:
        case LONG_WTEXT: {
            String v = array[c] ? arrayText(rs, col) : rs.getString(col);
            held[c * rows + r] = v;
            value = v != null && !v.isEmpty();
            break;
        }
        case LONG_BYTES: {
            byte[] v = rs.getBytes(col);
            held[c * rows + r] = v;
            value = v != null && v.length > 0;
            break;
        }
        default:
            throw new IllegalStateException("Value kind " + kinds[c] + " cannot be read in blocks");
        }
        return length << 2 | (value ? NOT_NULL : 0);
    }

    /** A number through the typed getter of its kind; answers as readValue. */
    private int readNumber(int kind, int col, int at) throws java.sql.SQLException {
        boolean value;   // the value read cannot be what a NULL reads as
        switch (kind) {
        case BIT: {
            boolean v = rs.getBoolean(col);
            buf.put(at, (byte) (v ? 1 : 0));
            value = v;
            break;
        }
        case TINYINT: {
            byte v = rs.getByte(col);
            buf.put(at, v);
            value = v != 0;
            break;
        }
        case SHORT: {
            short v = rs.getShort(col);
            buf.putShort(at, v);
            value = v != 0;
            break;
        }
        case LONG: {
            int v = rs.getInt(col);
            buf.putInt(at, v);
            value = v != 0;
            break;
        }
        case FLOAT: {
            int v = Float.floatToRawIntBits(rs.getFloat(col));
            buf.putInt(at, v);
            value = v != 0;
            break;
        }
        case DOUBLE: {
            long v = Double.doubleToRawLongBits(rs.getDouble(col));
            buf.putLong(at, v);
            value = v != 0;
            break;
        }
        default:
            throw new IllegalStateException("Value kind " + kind + " is no number");
        }
        return value ? NOT_NULL : 0;
    }

    /**
     * The fields of a DATE (time false) or TIMESTAMP column's value, into
     * fields; false, with zeroes, for NULL. The value is read as a
     * java.time.LocalDate or LocalDateTime: the date and time as stored, with
     * no trip through the default time zone, which moves a wall time that
     * zone skips at a daylight-saving change, nor through the Julian calendar
     * that java.util.Date keeps before 1582. A driver that refuses that for
     * the column has it read through getDate and getTimestamp from then on.
     */
    private boolean dateTime(int c, int col, boolean time) throws Exception {
        if (!legacy[c]) {
            try {
                if (time) {
                    final java.time.LocalDateTime v = rs.getObject(col, java.time.LocalDateTime.class);
                    if (v == null) return zero();
                    fields[0] = v.getYear();
                    fields[1] = v.getMonthValue();
                    fields[2] = v.getDayOfMonth();
                    fields[3] = v.getHour();
                    fields[4] = v.getMinute();
                    fields[5] = v.getSecond();
                    fields[6] = v.getNano();
                } else {
                    final java.time.LocalDate v = rs.getObject(col, java.time.LocalDate.class);
                    if (v == null) return zero();
                    fields[0] = v.getYear();
                    fields[1] = v.getMonthValue();
                    fields[2] = v.getDayOfMonth();
                }
            } catch (Exception | LinkageError e) {
                // A JDBC 4.0 driver lacks the method; others refuse the class for
                // some types (a zoned timestamp). A failure of the read itself
                // comes again from the getter below.
                legacy[c] = true;
            }
            if (!legacy[c]) return fit(col);
        }
        final java.util.Date v = time ? rs.getTimestamp(col) : rs.getDate(col);
        if (v == null) return zero();
        split(v, time);
        if (time) fields[6] = ((java.sql.Timestamp) v).getNanos();
        return fit(col);
    }

    /**
     * True when the cell holds the year read (a 16-bit year; 0 is 1 BC). A
     * value the data source prints as infinity or -infinity (no year of it
     * is the one stored) becomes the cell's mark of a value beyond its
     * years: year -32768, month 0, day 1 for the later and 0 for the
     * earlier one. Any other year no cell holds is a data exception.
     */
    private boolean fit(int col) throws java.sql.SQLException {
        final int y = fields[0];
        if (y >= -32767 && y <= 32767) return true;
        final int beyond = infinity(rs.getString(col));
        if (beyond < 0) throw new java.sql.SQLDataException("Datetime field overflow: year " + y, "22008");
        java.util.Arrays.fill(fields, 0);
        fields[0] = -32768;
        fields[2] = beyond;
        return true;
    }

    /** 1 for the text infinity, 0 for -infinity, -1 for any other text. */
    public static int infinity(String text) {
        return "infinity".equals(text) ? 1 : "-infinity".equals(text) ? 0 : -1;
    }

    /**
     * The time of column c's TIME value, with its fraction, into fields 3 to
     * 6 (0 to 2 zero, the year -1 for a time before zero); false, with
     * zeroes, for NULL.
     */
    private boolean timeOfDay(int c, int col) throws Exception {
        final long v = timeOfDay(rs, col, !legacy[c]);
        java.util.Arrays.fill(fields, 0);
        // NULL (-1) has every bit set: no refusal to remember.
        if (v == -1) return false;
        if ((v & JAVA_TIME_REFUSED) != 0) legacy[c] = true;
        if ((v & BEFORE_ZERO) != 0) fields[0] = -1;
        final long nanos = v & ~(JAVA_TIME_REFUSED | BEFORE_ZERO);
        final int seconds = (int) (nanos / 1000000000L);
        fields[3] = seconds / 3600;
        fields[4] = seconds / 60 % 60;
        fields[5] = seconds % 60;
        fields[6] = (int) (nanos % 1000000000L);
        return true;
    }

    /** The bit of timeOfDay's answer that says the driver refused java.time for the column. */
    public static final long JAVA_TIME_REFUSED = 1L << 62;
    /** The bit of timeOfDay's answer of a time before zero (its magnitude in the rest). */
    public static final long BEFORE_ZERO = 1L << 61;

    /**
     * The nanoseconds since midnight of a TIME value, -1 for NULL: through
     * java.time.LocalTime when javaTime (no trip through the VM's zone, the
     * fraction whole), else through getTime (milliseconds), with
     * JAVA_TIME_REFUSED when the driver refused LocalTime for it. The end of
     * a day, which some data sources store as 24:00:00, has no LocalTime:
     * drivers give LocalTime.MAX for it, whose text says which it is, or
     * refuse the value as beyond a day while their getTime gives midnight.
     * A time beyond a day either way (MariaDB's TIME runs from -838:59:59 to
     * 838:59:59), which such a driver refuses as a LocalTime and wraps into
     * a day through getTime, is read from its text: its hours whole, a time
     * before zero with BEFORE_ZERO.
     */
    public static long timeOfDay(ResultSet rs, int col, boolean javaTime) throws java.sql.SQLException {
        long refused = 0;
        if (javaTime) {
            try {
                final java.time.LocalTime v = rs.getObject(col, java.time.LocalTime.class);
                if (v == null) return -1;
                if (v.equals(java.time.LocalTime.MAX) && endOfDay(rs.getString(col))) return DAY_NANOS;
                return v.toNanoOfDay();
            } catch (java.time.DateTimeException beyond) {
                final java.sql.Time t = rs.getTime(col);
                if (t == null) return -1;
                final long n = nanosOf(t);
                return n == 0 ? DAY_NANOS : n;
            } catch (Exception | LinkageError e) {
                // A JDBC 4.0 driver lacks the method; others refuse the class for the
                // type, or this value as beyond a day. A failure of the read itself
                // comes again from getString or getTime.
                final long beyond = e instanceof java.sql.SQLException ? beyondADay(rs.getString(col)) : -1;
                if (beyond != -1) return beyond;
                refused = JAVA_TIME_REFUSED;
            }
        }
        final java.sql.Time t = rs.getTime(col);
        return t == null ? -1 : nanosOf(t) | refused;
    }

    private static final long DAY_NANOS = 86400L * 1000000000L;

    /**
     * A time's text beyond one day ("838:59:59", "24:00:00", "-12:00:00.5")
     * as timeOfDay answers it; -1 for NULL, for any other text and for a time
     * within the day (a refusal of the class, not of the value).
     */
    static long beyondADay(String text) {
        if (text == null) return -1;
        final int n = text.length();
        final boolean negative = n > 0 && text.charAt(0) == '-';
        int i = negative ? 1 : 0;
        long hours = 0;
        final int start = i;
        while (i < n && i - start < 4 && Character.isDigit(text.charAt(i))) hours = hours * 10 + (text.charAt(i++) - '0');
        if (i == start || i + 6 > n || text.charAt(i) != ':' || text.charAt(i + 3) != ':') return -1;
        final int minutes = twoDigits(text, i + 1), seconds = twoDigits(text, i + 4);
        if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return -1;
        i += 6;
        long nanos = 0;
        int digits = 0;
        if (i < n && text.charAt(i) == '.') {
            for (++i; i < n && Character.isDigit(text.charAt(i)); ++i, ++digits)
                if (digits < 9) nanos = nanos * 10 + (text.charAt(i) - '0');
            if (digits == 0) return -1;
        }
        if (i != n) return -1;
        for (int d = digits; d < 9; ++d) nanos *= 10;
        final long total = ((hours * 60 + minutes) * 60 + seconds) * 1000000000L + nanos;
        if (!negative && total < DAY_NANOS) return -1;
        return negative && total != 0 ? total | BEFORE_ZERO : total;
    }

    private static int twoDigits(String text, int at) {
        final char a = text.charAt(at), b = text.charAt(at + 1);
        return Character.isDigit(a) && Character.isDigit(b) ? (a - '0') * 10 + (b - '0') : -1;
    }

    private static boolean endOfDay(String text) {
        return text != null && text.startsWith("24:00:00");
    }

    @SuppressWarnings("deprecation")
    private static long nanosOf(java.sql.Time t) {
        final long seconds = t.getHours() * 3600L + t.getMinutes() * 60L + t.getSeconds();
        return seconds * 1000000000L + Math.floorMod(t.getTime(), 1000L) * 1000000L;
    }

    /**
     * Column c's zoned time as text; a driver that refuses it as an
     * OffsetTime has the column read through getString from then on. A
     * failure of the read itself comes again from getString.
     */
    private String zonedTime(int c, int col) throws Exception {
        try {
            return zonedTimeText(rs, col);
        } catch (Exception | LinkageError e) {
            zoned[c] = false;
        }
        return rs.getString(col);
    }

    /**
     * The text of a time with a zone offset as the data source prints it;
     * null for NULL. That is the driver's own text when it says the time and
     * offset of the java.time.OffsetTime the driver answers (HSQLDB prints
     * "23:59:59.999999999+14:00", and takes back only that form). A driver
     * may print a value it received in binary in the VM's zone (pgjdbc once
     * the statement is prepared on the server), another wall-clock time and
     * offset than the ones stored: then the text is printed here from the
     * OffsetTime as PostgreSQL prints one ("13:45:12.345-08",
     * "00:00:00+05:30"). Throws when the driver refuses the class.
     */
    public static String zonedTimeText(ResultSet rs, int col) throws java.sql.SQLException {
        final Object v;
        try {
            v = rs.getObject(col, java.time.OffsetTime.class);
        } catch (java.time.DateTimeException beyond) {
            // A value beyond a day (24:00:00): the driver's text is all there is.
            return rs.getString(col);
        }
        if (v == null) return null;
        final java.time.OffsetTime t = (java.time.OffsetTime) v;
        final String text = rs.getString(col);
        // The driver's stand-in for a value it has no OffsetTime for (24:00:00+00): its text says it.
        if (t.equals(java.time.OffsetTime.MAX) || saysTime(text, t)) return text;
        final StringBuilder b = new StringBuilder(32);
        two(two(two(b, t.getHour()).append(':'), t.getMinute()).append(':'), t.getSecond());
        if (t.getNano() != 0) {
            final String f = Integer.toString(1000000000 + t.getNano());
            int end = f.length();
            while (f.charAt(end - 1) == '0') --end;
            b.append('.').append(f, 1, end);
        }
        // The offset's hours, its minutes and seconds only when there are any.
        int off = t.getOffset().getTotalSeconds();
        b.append(off < 0 ? '-' : '+');
        off = Math.abs(off);
        two(b, off / 3600);
        if (off % 3600 != 0) two(b.append(':'), off / 60 % 60);
        if (off % 60 != 0) two(b.append(':'), off % 60);
        return b.toString();
    }

    /**
     * The rest of rs read into memory, for a result that must outlive its
     * cursor. A value of a type the driver reads as its text (arrays, XML,
     * a driver's own objects: intervals, points) is kept as that text:
     * the copy would hold its object, whose toString is no text of the
     * data source's ("SerialArray@1b6d3586").
     */
    public static javax.sql.rowset.CachedRowSet intoMemory(final ResultSet rs) throws java.sql.SQLException {
        final java.sql.ResultSetMetaData md = rs.getMetaData();
        final boolean[] asText = new boolean[md.getColumnCount() + 1];
        final boolean[] arrays = new boolean[asText.length];
        // A zoned time is kept as its text with the offset: a java.sql.Time would be the VM's zone's.
        final boolean[] zonedTime = new boolean[asText.length];
        for (int c = 1; c < asText.length; ++c) {
            arrays[c] = md.getColumnType(c) == java.sql.Types.ARRAY;
            final String name = String.valueOf(md.getColumnTypeName(c)).toLowerCase(java.util.Locale.ROOT);
            zonedTime[c] = (md.getColumnType(c) == java.sql.Types.TIME ||
                            md.getColumnType(c) == java.sql.Types.TIME_WITH_TIMEZONE) &&
                           (name.endsWith("tz") || (name.contains("with time zone") && !name.contains("local time zone")));
            switch (md.getColumnType(c)) {
            case java.sql.Types.ARRAY: case java.sql.Types.SQLXML: case java.sql.Types.OTHER:
            case java.sql.Types.JAVA_OBJECT: case java.sql.Types.STRUCT: case java.sql.Types.DISTINCT:
            case java.sql.Types.REF: case java.sql.Types.ROWID: case java.sql.Types.DATALINK:
                asText[c] = true;
                break;
            default:
                break;
            }
        }
        final java.lang.reflect.InvocationHandler view = (proxy, m, args) -> {
            if (m.getName().equals("getObject") && args != null && args.length == 1 && args[0] instanceof Integer &&
                (Integer) args[0] > 0 && (Integer) args[0] < asText.length) {
                final int c = (Integer) args[0];
                if (zonedTime[c]) {
                    try {
                        return zonedTimeText(rs, c);
                    } catch (Exception | LinkageError refused) {
                        return rs.getString(c);
                    }
                }
                if (asText[c]) return arrays[c] ? arrayText(rs, c) : rs.getString(c);
            }
            try {
                return m.invoke(rs, args);
            } catch (java.lang.reflect.InvocationTargetException e) {
                throw e.getCause();
            }
        };
        final javax.sql.rowset.CachedRowSet rows = javax.sql.rowset.RowSetProvider.newFactory().createCachedRowSet();
        rows.populate((ResultSet) java.lang.reflect.Proxy.newProxyInstance(
            ResultSet.class.getClassLoader(), new Class<?>[] {ResultSet.class}, view));
        return rows;
    }

    /**
     * Column col's text, an array's as the data source prints it: a driver
     * may print an array it took in binary (pgjdbc from a statement's sixth
     * run on) with every element quoted, {"1",NULL,"-3"} for {1,NULL,-3}.
     * An array in braces has its elements quoted only where they need it,
     * as PostgreSQL quotes them; any other text is the driver's.
     */
    public static String arrayText(ResultSet rs, int col) throws java.sql.SQLException {
        final String v = rs.getString(col);
        return v != null && v.startsWith("{") ? requoted(v) : v;
    }

    /** v, an array's text in braces, with only the elements quoted that need it. */
    static String requoted(String v) {
        final StringBuilder b = new StringBuilder(v.length());
        final StringBuilder e = new StringBuilder();
        final int n = v.length();
        for (int i = 0; i < n;) {
            final char ch = v.charAt(i++);
            if (ch != '"') {
                b.append(ch);
                continue;
            }
            e.setLength(0);
            for (; i < n && v.charAt(i) != '"'; ++i) {
                if (v.charAt(i) == '\\' && i + 1 < n) ++i;
                e.append(v.charAt(i));
            }
            ++i;
            if (!needsQuotes(e)) {
                b.append(e);
                continue;
            }
            b.append('"');
            for (int k = 0; k < e.length(); ++k) {
                final char x = e.charAt(k);
                if (x == '"' || x == '\\') b.append('\\');
                b.append(x);
            }
            b.append('"');
        }
        return b.toString();
    }

    /** Whether an array element's text needs quotes: empty, NULL, or holding a brace, comma, quote, backslash or space. */
    private static boolean needsQuotes(CharSequence e) {
        if (e.length() == 0 || "NULL".equalsIgnoreCase(e.toString())) return true;
        for (int k = 0; k < e.length(); ++k)
            if ("{}\",\\ \t\n\r\u000B\f".indexOf(e.charAt(k)) >= 0) return true;
        return false;
    }

    /**
     * Whether text ("h:mm:ss[.f][+-h[:mm[:ss]]]" or "Z") says t's wall-clock
     * time, fraction and offset.
     */
    static boolean saysTime(String text, java.time.OffsetTime t) {
        if (text == null) return false;
        final java.util.regex.Matcher m = ZONED_TEXT.matcher(text);
        if (!m.matches()) return false;
        final String f = m.group(4) == null ? "" : m.group(4);
        if (f.length() > 9) return false;
        final int nanos = f.isEmpty() ? 0 : Integer.parseInt((f + "00000000").substring(0, 9));
        int offset = 0;
        if (m.group(6) != null) {
            offset = Integer.parseInt(m.group(6)) * 3600 + (m.group(7) == null ? 0 : Integer.parseInt(m.group(7)) * 60) +
                     (m.group(8) == null ? 0 : Integer.parseInt(m.group(8)));
            if ("-".equals(m.group(5))) offset = -offset;
        }
        return Integer.parseInt(m.group(1)) == t.getHour() && Integer.parseInt(m.group(2)) == t.getMinute() &&
               Integer.parseInt(m.group(3)) == t.getSecond() && nanos == t.getNano() &&
               offset == t.getOffset().getTotalSeconds();
    }

    private static final java.util.regex.Pattern ZONED_TEXT = java.util.regex.Pattern.compile(
        "(\\d{1,2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(?:Z|([+-])(\\d{1,2})(?::?(\\d{2}))?(?::?(\\d{2}))?)");

    private static StringBuilder two(StringBuilder b, int v) {
        return b.append((char) ('0' + v / 10)).append((char) ('0' + v % 10));
    }

    private boolean zero() {
        java.util.Arrays.fill(fields, 0);
        return false;
    }

    /**
     * The fields getYear() and its siblings give for v, into fields. From
     * 1970 on the Gregorian calendar holds throughout, so they are worked out
     * from the instant and the zone's offset at it, without the Date's own
     * calendar pass; earlier instants (the Julian calendar before the
     * cut-over) ask the Date.
     */
    @SuppressWarnings("deprecation")
    private void split(java.util.Date v, boolean time) {
        final long t = v.getTime();
        if (t < 0) {
            fields[0] = v.getYear() + 1900;
            fields[1] = v.getMonth() + 1;
            fields[2] = v.getDate();
            if (time) {
                fields[3] = v.getHours();
                fields[4] = v.getMinutes();
                fields[5] = v.getSeconds();
            }
            return;
        }
        final long local = t + zone.getOffset(t);
        final java.time.LocalDate day = java.time.LocalDate.ofEpochDay(Math.floorDiv(local, 86400000L));
        fields[0] = day.getYear();
        fields[1] = day.getMonthValue();
        fields[2] = day.getDayOfMonth();
        final int seconds = (int) (Math.floorMod(local, 86400000L) / 1000);
        fields[3] = seconds / 3600;
        fields[4] = seconds / 60 % 60;
        fields[5] = seconds % 60;
    }

    /**
     * An exact numeric's text, at most max bytes; answers as readValue.
     * Drivers print it from a BigDecimal they hold or build anyway, often with
     * an exponent the driver then rewrites: one of up to 18 digits is printed
     * here in plain notation straight from getBigDecimal. Anything else, and
     * a value that does not fit, is the driver's own text; a driver that
     * refuses getBigDecimal for the column ("NaN") has it read as text from
     * then on. Both getters answer NULL as null, so wasNull is not asked
     * (some drivers do not count a NULL getBigDecimal as the column read).
     */
    private int putExact(int c, int col, int at, int max) throws Exception {
        java.math.BigDecimal v = null;
        try {
            v = rs.getBigDecimal(col);
        } catch (Exception e) {
            exact[c] = false;
        }
        boolean isNull = exact[c] && v == null;
        int length = isNull ? 0 : exact[c] ? plain(v, at, max) : -1;
        if (length < 0) {
            final String text = rs.getString(col);
            isNull = text == null;
            length = putText(text, at, max);
        }
        return length << 2 | (isNull ? IS_NULL : NOT_NULL);
    }

    /**
     * v in plain notation at at when it has up to 18 digits and fits in max
     * bytes: its length, else -1. The cell has max bytes and its terminator's:
     * text of up to 8 bytes goes in one write when 8 fit.
     */
    private int plain(java.math.BigDecimal v, int at, int max) {
        final int scale = v.scale();
        if (scale < 0 || scale > 18 || v.precision() > 18) return -1;
        // The unscaled value, without the BigInteger that unscaledValue() builds.
        long u = v.scaleByPowerOfTen(scale).longValue();
        final boolean negative = u < 0;
        if (negative) u = -u;
        // Laid out from its last digit back, with "0." and the zeroes after
        // the point that a value below one needs.
        int p = text.length;
        int k = 0;
        do {
            if (k == scale && k > 0) text[--p] = '.';
            text[--p] = (byte) ('0' + u % 10);
            u /= 10;
            ++k;
        } while (u != 0 || k <= scale);
        if (negative) text[--p] = '-';
        final int length = text.length - p;
        if (length > max) return -1;
        if (length <= 8 && max + 1 >= 8) {
            long word = 0;
            for (int i = text.length - 1; i >= p; --i) word = word << 8 | text[i];   // ASCII: no sign to extend
            buf.putLong(at, word);
        } else {
            for (int i = 0; i < length; ++i) buf.put(at + i, text[p + i]);
        }
        return length;
    }

    /**
     * UTF-8 text, at most max bytes, never ending inside a character; encoded
     * straight into the buffer (as String.getBytes would: an unpaired
     * surrogate becomes '?').
     */
    private int putText(String v, int at, int max) {
        if (v == null || max <= 0) return 0;
        final int len = v.length();
        int n = 0;
        for (int i = 0; i < len; ++i) {
            final char ch = v.charAt(i);
            if (ch < 0x80) {
                if (n == max) break;
                buf.put(at + n++, (byte) ch);
            } else if (ch < 0x800) {
                if (n + 2 > max) break;
                buf.put(at + n++, (byte) (0xC0 | ch >> 6));
                buf.put(at + n++, (byte) (0x80 | ch & 0x3F));
            } else if (Character.isSurrogate(ch)) {
                final char low = i + 1 < len ? v.charAt(i + 1) : 0;
                if (!Character.isHighSurrogate(ch) || !Character.isLowSurrogate(low)) {
                    if (n == max) break;
                    buf.put(at + n++, (byte) '?');
                    continue;
                }
                if (n + 4 > max) break;
                final int cp = Character.toCodePoint(ch, low);
                ++i;
                buf.put(at + n++, (byte) (0xF0 | cp >> 18));
                buf.put(at + n++, (byte) (0x80 | cp >> 12 & 0x3F));
                buf.put(at + n++, (byte) (0x80 | cp >> 6 & 0x3F));
                buf.put(at + n++, (byte) (0x80 | cp & 0x3F));
            } else {
                if (n + 3 > max) break;
                buf.put(at + n++, (byte) (0xE0 | ch >> 12));
                buf.put(at + n++, (byte) (0x80 | ch >> 6 & 0x3F));
                buf.put(at + n++, (byte) (0x80 | ch & 0x3F));
            }
        }
        return n;
    }

    /** UTF-16 units, at most max, never the high half of a pair cut in two. */
    private int putWide(String v, int at, int max) {
        if (v == null || max <= 0) return 0;
        int n = v.length();
        if (n > max) {
            n = max;
            if (n > 0 && Character.isHighSurrogate(v.charAt(n - 1))) --n;
        }
        if (chars.length < n) chars = new char[Math.max(n, chars.length * 2)];
        v.getChars(0, n, chars, 0);
        if ((at & 1) == 0) {
            units.position(at >> 1);
            units.put(chars, 0, n);
        } else {
            for (int i = 0; i < n; ++i) buf.putChar(at + 2 * i, chars[i]);
        }
        return n;
    }

    /** Bytes, at most max. */
    private int putBytes(byte[] v, int at, int max) {
        if (v == null || max <= 0) return 0;
        int n = Math.min(v.length, max);
        buf.position(at);
        buf.put(v, 0, n);
        return n;
    }
}
