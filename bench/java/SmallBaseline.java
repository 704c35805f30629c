import java.lang.management.ManagementFactory;
import java.sql.*;

// The plain-JDBC side of the small-statement benchmark: the same statements as
// the driver's side, made with the JDBC driver's own calls. Arguments: form
// (point | update | direct) commit (auto | manual) statements url user password
// [setup statements...] (run first, for an in-memory database only this VM sees).
// Runs the statements once untimed, then timed, and prints
// "wall S cpu C thread T" in seconds for the timed ones (CPU of the whole VM,
// and of the thread that made the calls).
public class SmallBaseline {
    static final com.sun.management.OperatingSystemMXBean OS =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();

    static long sink;

    // With KVT_BENCH_SPLIT set, the calling thread's CPU time by kind of call, printed on stderr.
    static final boolean SPLIT = System.getenv("KVT_BENCH_SPLIT") != null;
    static final String[] PHASES = {"execute", "describe", "fetch", "getdata", "close", "commit"};
    static final long[] split = new long[PHASES.length];
    static final java.lang.management.ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
    static long mark;

    /** Adds the time since the last call to phase p. */
    static void lap(int p) {
        if (!SPLIT) return;
        long now = THREADS.getCurrentThreadCpuTime();
        if (p >= 0) split[p] += now - mark;
        mark = now;
    }

    /** What an application does with a result: describe every column, read every value as text. */
    static void readAll(ResultSet r) throws SQLException {
        lap(0);
        ResultSetMetaData md = r.getMetaData();
        int n = md.getColumnCount();
        for (int i = 1; i <= n; ++i) {
            sink += md.getColumnType(i) + md.getColumnName(i).length() + md.getPrecision(i) + md.getScale(i) +
                    md.isNullable(i);
        }
        lap(1);
        while (r.next()) {
            lap(2);
            for (int i = 1; i <= n; ++i) {
                String v = r.getString(i);
                sink += v == null ? 0 : v.length();
            }
            lap(3);
        }
        lap(2);
        r.close();
        lap(4);
    }

    static void run(Connection c, String form, boolean manual, int from, int count, int rows) throws SQLException {
        if (form.equals("direct")) {
            try (Statement s = c.createStatement()) {
                for (int i = 0; i < count; ++i) {
                    lap(-1);
                    readAll(s.executeQuery("SELECT * FROM kvt_small WHERE id = " + (1 + (from + i) % rows)));
                    if (manual) c.commit();
                    lap(5);
                }
            }
            return;
        }
        boolean point = form.equals("point");
        String sql = point ? "SELECT * FROM kvt_small WHERE id = ?" : "UPDATE kvt_small SET a = a + 1 WHERE id = ?";
        try (PreparedStatement p = c.prepareStatement(sql)) {
            for (int i = 0; i < count; ++i) {
                lap(-1);
                p.setInt(1, 1 + (from + i) % rows);
                if (point) {
                    readAll(p.executeQuery());
                } else {
                    sink += p.executeUpdate();
                    lap(0);
                }
                if (manual) c.commit();
                lap(5);
            }
        }
    }

    public static void main(String[] a) throws Exception {
        String form = a[0];
        boolean manual = a[1].equals("manual");
        int count = Integer.parseInt(a[2]);
        try (Connection c = DriverManager.getConnection(a[3], a[4], a[5])) {
            try (Statement s = c.createStatement()) {
                for (int i = 6; i < a.length; ++i) s.execute(a[i]);
            }
            c.setAutoCommit(!manual);
            int rows = 1000;
            run(c, form, manual, 0, count, rows);
            java.lang.management.ThreadMXBean threads = ManagementFactory.getThreadMXBean();
            long cpu0 = OS.getProcessCpuTime();
            long thread0 = threads.getCurrentThreadCpuTime();
            long t0 = System.nanoTime();
            java.util.Arrays.fill(split, 0);
            run(c, form, manual, count, count, rows);
            if (SPLIT) {
                StringBuilder b = new StringBuilder();
                for (int p = 0; p < PHASES.length; ++p)
                    b.append(String.format("%s %.1f us  ", PHASES[p], split[p] / 1e3 / count));
                System.err.println(b);
            }
            System.out.printf("wall %.6f cpu %.6f thread %.6f%n", (System.nanoTime() - t0) / 1e9,
                              (OS.getProcessCpuTime() - cpu0) / 1e9, (threads.getCurrentThreadCpuTime() - thread0) / 1e9);
        }
    }
}
