package korvanta.support;

import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.util.Arrays;

/**
 * A result's column metadata read in one call from native code. Describing a
 * column takes a dozen getters; made one by one through JNI they cost more
 * than a small statement's whole execution, made here they are plain calls
 * the VM compiles.
 *
 * A getter whose answer the library can do without gives a stated default
 * when it fails; the others' exceptions reach the caller as they were thrown.
 */
public final class Describer {
    /** ints per column of describe(): type, display size, scale, nullable, writable, signed, precision. */
    public static final int INTS = 7;
    /** texts per column of describe(): label, type name, class name (of a floating or OTHER column only). */
    public static final int TEXTS = 3;
    /** ints per column of origin(): writable, auto-increment, case-sensitive. */
    public static final int ORIGIN_INTS = 3;
    /** texts per column of origin(): type name, column name, table, schema, catalog. */
    public static final int ORIGIN_TEXTS = 5;

    private Describer() {}

    /** The ints (n * INTS) and texts (n * TEXTS) of the first n columns, as result() gives them. */
    public static Object[] describe(ResultSetMetaData md, int n) throws SQLException {
        int[] ints = new int[n * INTS];
        String[] texts = new String[n * TEXTS];
        for (int i = 0; i < n; ++i) {
            int col = i + 1;
            int o = i * INTS;
            int t = i * TEXTS;
            ints[o] = md.getColumnType(col);
            ints[o + 1] = md.getColumnDisplaySize(col);
            try {
                ints[o + 2] = md.getScale(col);
            } catch (Exception | LinkageError e) {
                ints[o + 2] = 0;
            }
            ints[o + 3] = md.isNullable(col);
            ints[o + 4] = md.isWritable(col) ? 1 : 0;
            try {
                ints[o + 5] = md.isSigned(col) ? 1 : 0;
            } catch (Exception | LinkageError e) {
                ints[o + 5] = 1;
            }
            try {
                ints[o + 6] = md.getPrecision(col);
            } catch (Exception | LinkageError e) {
                ints[o + 6] = 0;
            }
            texts[t] = md.getColumnLabel(col);
            try {
                texts[t + 1] = md.getColumnTypeName(col);
            } catch (Exception | LinkageError e) {
                texts[t + 1] = null;
            }
            // A floating column's class tells a money amount its double cannot
            // hold; another type's, a UUID read as its text.
            int type = ints[o];
            if (type == java.sql.Types.FLOAT || type == java.sql.Types.REAL || type == java.sql.Types.DOUBLE
                || type == java.sql.Types.OTHER) {
                try {
                    texts[t + 2] = md.getColumnClassName(col);
                } catch (Exception | LinkageError e) {
                    texts[t + 2] = null;
                }
            }
        }
        return result(ints, texts);
    }

    /**
     * {rs's metadata, its description as describe() gives it}, the
     * description null where it equals last: a prepared statement run again
     * mostly gives the same columns, which the caller then keeps. The
     * metadata is null where the driver has none.
     */
    public static Object[] describeResult(ResultSet rs, Object[] last) throws SQLException {
        ResultSetMetaData md = rs.getMetaData();
        if (md == null) return new Object[] {null, null};
        Object[] now = describe(md, md.getColumnCount());
        boolean same = last != null && Arrays.equals((int[]) now[0], (int[]) last[0])
                       && Arrays.equals((Object[]) now[1], (Object[]) last[1]);
        return new Object[] {md, same ? null : now};
    }

    /**
     * {ints followed by the length of each text (-1 for none), texts, the texts
     * joined}: the caller takes the joined text in one piece when it can.
     */
    private static Object[] result(int[] ints, String[] texts) {
        int[] all = java.util.Arrays.copyOf(ints, ints.length + texts.length);
        StringBuilder joined = new StringBuilder();
        for (int i = 0; i < texts.length; ++i) {
            all[ints.length + i] = texts[i] == null ? -1 : texts[i].length();
            if (texts[i] != null) joined.append(texts[i]);
        }
        return new Object[] {all, texts, joined.toString()};
    }

    /** The ints (n * ORIGIN_INTS) and texts (n * ORIGIN_TEXTS) of where each of the first n columns comes from. */
    public static Object[] origin(ResultSetMetaData md, int n) throws SQLException {
        int[] ints = new int[n * ORIGIN_INTS];
        String[] texts = new String[n * ORIGIN_TEXTS];
        for (int i = 0; i < n; ++i) {
            int col = i + 1;
            int o = i * ORIGIN_INTS;
            int t = i * ORIGIN_TEXTS;
            ints[o] = md.isWritable(col) ? 1 : 0;
            ints[o + 1] = md.isAutoIncrement(col) ? 1 : 0;
            ints[o + 2] = md.isCaseSensitive(col) ? 1 : 0;
            // What a column is and where it comes from, where the driver knows it.
            for (int k = 0; k < ORIGIN_TEXTS; ++k) {
                try {
                    texts[t + k] = k == 0 ? md.getColumnTypeName(col)
                                 : k == 1 ? md.getColumnName(col)
                                 : k == 2 ? md.getTableName(col)
                                 : k == 3 ? md.getSchemaName(col)
                                          : md.getCatalogName(col);
                } catch (Exception | LinkageError e) {
                    texts[t + k] = null;
                }
            }
        }
        return result(ints, texts);
    }
}
