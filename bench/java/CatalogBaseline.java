import java.sql.*;

// The plain-JDBC side of the catalog benchmark: DatabaseMetaData.getColumns
// over a schema and getTypeInfo repeated, every column of every row read.
// Prints one line of figures.
public class CatalogBaseline {
    static long readAll(ResultSet r, int cols) throws SQLException {
        long sum = 0;
        while (r.next())
            for (int i = 1; i <= cols; ++i) {
                String v = r.getString(i);
                sum += v == null ? 0 : v.length();
            }
        r.close();
        return sum;
    }

    public static void main(String[] a) throws Exception {
        String url = a[0], user = a[1], pwd = a[2], schema = a[3];
        int repeats = Integer.parseInt(a[4]);
        int rounds = a.length > 5 ? Integer.parseInt(a[5]) : 1;
        try (Connection c = DriverManager.getConnection(url, user, pwd)) {
            DatabaseMetaData md = c.getMetaData();
            readAll(md.getTypeInfo(), 18);   // warm-up, as the driver's connect does
            // The first call pays for loading and compiling the metadata code;
            // the best of the rounds is the steady cost.
            long sum = 0;
            double first = 0, best = Double.MAX_VALUE;
            for (int r = 0; r < rounds; ++r) {
                long t0 = System.nanoTime();
                sum += readAll(md.getColumns(null, schema, "%", "%"), 18);
                double t = (System.nanoTime() - t0) / 1e9;
                if (r == 0) first = t;
                best = Math.min(best, t);
            }
            long t0 = System.nanoTime();
            for (int i = 0; i < repeats; ++i) sum += readAll(md.getTypeInfo(), 18);
            double typeInfo = (System.nanoTime() - t0) / 1e9;
            System.out.println("columns " + first + " best " + best + " typeinfo " + typeInfo + " sum " + sum);
        }
    }
}
