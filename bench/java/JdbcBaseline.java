import java.lang.management.ManagementFactory;
import java.sql.*;

// The plain-JDBC side of the fetch and insert benchmark: the same work as the
// driver's side, with the JDBC driver's own calls. Arguments: url user
// password rows [setup statements...] (run first, for an in-memory database
// that only this VM sees). Each fetch runs once untimed, then is timed over
// KVT_BENCH_PASSES passes (1 by default) and the fastest counts. Prints one
// line of figures: wall-clock seconds, each followed by the CPU seconds of the
// whole VM over the same span.
public class JdbcBaseline {
    static final String SELECT = "SELECT a, b, c, d, e, f, g FROM kvt_bench";

    static final com.sun.management.OperatingSystemMXBean OS =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
    static long cpu0;

    static long start() {
        cpu0 = OS.getProcessCpuTime();
        return System.nanoTime();
    }

    /** "wall s cpu c" since start(). */
    static String figure(long t0) {
        return String.format("%.3f s cpu %.3f", (System.nanoTime() - t0) / 1e9, (OS.getProcessCpuTime() - cpu0) / 1e9);
    }

    interface Pass {
        String run() throws SQLException;
    }

    /** The figure of the fastest of `passes` runs, by wall-clock time. */
    static String fastest(int passes, Pass p) throws SQLException {
        String best = null;
        long bestNanos = Long.MAX_VALUE;
        for (int i = 0; i < passes; ++i) {
            long t0 = System.nanoTime();
            String f = p.run();
            long took = System.nanoTime() - t0;
            if (took < bestNanos) {
                bestNanos = took;
                best = f;
            }
        }
        return best;
    }

    static String typed(Connection c, long[] sum) throws SQLException {
        long t0 = start();
        try (Statement s = c.createStatement()) {
            s.setFetchSize(1000);
            try (ResultSet r = s.executeQuery(SELECT)) {
                while (r.next()) {
                    sum[0] += r.getInt(1) + r.getInt(2) + (long) r.getDouble(3) + r.getString(4).length();
                    Date d = r.getDate(5);
                    Timestamp ts = r.getTimestamp(6);
                    sum[0] += r.getBigDecimal(7).intValue() + (d != null ? 1 : 0) + (ts != null ? 1 : 0);
                }
            }
            c.commit();
        }
        return figure(t0);
    }

    static String strings(Connection c, long[] sum) throws SQLException {
        long t0 = start();
        try (Statement s = c.createStatement()) {
            s.setFetchSize(1000);
            try (ResultSet r = s.executeQuery(SELECT)) {
                while (r.next())
                    for (int i = 1; i <= 7; ++i) sum[0] += r.getString(i).length();
            }
            c.commit();
        }
        return figure(t0);
    }

    public static void main(String[] a) throws Exception {
        String url = a[0], user = a[1], pwd = a[2];
        try (Connection c = DriverManager.getConnection(url, user, pwd)) {
            try (Statement s = c.createStatement()) {
                for (int i = 4; i < a.length; ++i) s.execute(a[i]);
            }
            long[] sum = {0};
            // Streams a large result in fetch-size blocks (pgjdbc does only inside a transaction).
            c.setAutoCommit(false);
            String env = System.getenv("KVT_BENCH_PASSES");
            int passes = env == null ? 1 : Math.max(1, Integer.parseInt(env));
            typed(c, sum);
            String typed = fastest(passes, () -> typed(c, sum));
            strings(c, sum);
            String strings = fastest(passes, () -> strings(c, sum));
            c.setAutoCommit(true);
            try (Statement s = c.createStatement()) {
                s.execute("DROP TABLE IF EXISTS kvt_bench_ins");
                s.execute("CREATE TABLE kvt_bench_ins (a INT, b VARCHAR(40))");
            }
            long t0 = start();
            c.setAutoCommit(false);
            try (PreparedStatement p = c.prepareStatement("INSERT INTO kvt_bench_ins VALUES (?, ?)")) {
                for (int i = 0; i < 100000; ++i) {
                    p.setInt(1, i);
                    p.setString(2, "name" + i);
                    p.addBatch();
                    if (i % 1000 == 999) p.executeBatch();
                }
            }
            c.commit();
            String batch = figure(t0);
            System.out.printf("jdbc: fetch typed %s, fetch getString %s, insert batch %s (%d)%n", typed, strings,
                              batch, sum[0] % 7);
        }
    }
}
