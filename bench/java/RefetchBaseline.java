import java.sql.*;
import java.util.Random;

// The floor under a keyset-driven cursor's fetches: the statement that
// fetches one rowset again by its keys, run through plain JDBC as often as
// the cursor runs it. Arguments: url user rows rowset; the password comes
// from the environment (KVT_PG_PASSWORD), never from the command line. Reads the
// table kvt_bench_ks (id, b, d) that bench_keyset made: a forward pass of
// rows / rowset executions over consecutive keys, then 1000 executions at
// random positions (the best of three passes); each form runs twice, the
// first time as cold as the cursor's own first pass and the second warm.
// Prints one line: "jdbc refetch: forward F s, 1000 positions P s, warm
// forward W s, warm positions V s".
public class RefetchBaseline {
    static long sum;

    static void rowset(PreparedStatement p, int first, int rowset, int rows) throws SQLException {
        for (int i = 0; i < rowset; ++i) p.setInt(i + 1, Math.min(first + i, rows));
        try (ResultSet r = p.executeQuery()) {
            sum += r.getMetaData().getColumnCount();
            while (r.next()) sum += r.getInt(1) + r.getInt(2) + r.getString(3).length() + r.getInt(4);
        }
    }

    static double forward(PreparedStatement p, int rows, int rowset) throws SQLException {
        long t0 = System.nanoTime();
        for (int first = 1; first <= rows; first += rowset) rowset(p, first, rowset, rows);
        return (System.nanoTime() - t0) / 1e9;
    }

    // The same 1000 positions three times, as the cursor's side does: the best pass.
    static double positions(PreparedStatement p, int rows, int rowset) throws SQLException {
        double best = Double.MAX_VALUE;
        for (int pass = 0; pass < 3; ++pass) {
            Random pick = new Random(7);
            long t0 = System.nanoTime();
            for (int i = 0; i < 1000; ++i) rowset(p, 1 + pick.nextInt(rows), rowset, rows);
            best = Math.min(best, (System.nanoTime() - t0) / 1e9);
        }
        return best;
    }

    public static void main(String[] a) throws Exception {
        int rows = Integer.parseInt(a[2]), rowset = Integer.parseInt(a[3]);
        StringBuilder sql = new StringBuilder("SELECT id, b, d, \"id\" FROM kvt_bench_ks WHERE ( \"id\" IN ( ?");
        for (int i = 1; i < rowset; ++i) sql.append(", ?");
        sql.append(" ) ) ORDER BY id");
        try (Connection c = DriverManager.getConnection(a[0], a[1], System.getenv("KVT_PG_PASSWORD"));
             PreparedStatement p = c.prepareStatement(sql.toString())) {
            p.setMaxRows(rowset);
            double f = forward(p, rows, rowset), r = positions(p, rows, rowset);
            double wf = forward(p, rows, rowset), wr = positions(p, rows, rowset);
            System.out.printf("jdbc refetch: forward %.2f s, 1000 positions %.3f s, warm forward %.2f s, warm positions %.3f s (%d)%n",
                              f, r, wf, wr, sum % 7);
        }
    }
}
