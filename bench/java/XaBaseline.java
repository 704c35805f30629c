import java.nio.ByteBuffer;
import java.sql.Connection;
import java.sql.Statement;
import javax.sql.XAConnection;
import javax.transaction.xa.XAResource;
import javax.transaction.xa.Xid;
import org.postgresql.xa.PGXADataSource;

/**
 * The two-phase cycle of bench_xa through the XAResource of pgjdbc itself:
 * start, one insert, end, prepare, commit. Prints "xa cycle <seconds>" for
 * the measured transactions (after as many warm-up ones).
 * Arguments: port user transactions; the password comes from the
 * environment (KVT_PG_PASSWORD), never from the command line.
 */
public class XaBaseline {
    static final class BenchXid implements Xid {
        final byte[] gtrid;
        final byte[] bqual = {1};
        BenchXid(long n) { gtrid = ByteBuffer.allocate(16).putLong(0x4A415641L).putLong(n).array(); }
        public int getFormatId() { return 0x4B56; }
        public byte[] getGlobalTransactionId() { return gtrid; }
        public byte[] getBranchQualifier() { return bqual; }
    }

    static void cycles(XAResource res, Statement st, long from, long count) throws Exception {
        for (long i = from; i < from + count; i++) {
            Xid xid = new BenchXid(i);
            res.start(xid, XAResource.TMNOFLAGS);
            st.executeUpdate("INSERT INTO kvt_bench_xa VALUES (" + i + ", 'java')");
            res.end(xid, XAResource.TMSUCCESS);
            res.prepare(xid);
            res.commit(xid, false);
        }
    }

    public static void main(String[] a) throws Exception {
        PGXADataSource ds = new PGXADataSource();
        ds.setServerNames(new String[] {"127.0.0.1"});
        ds.setPortNumbers(new int[] {Integer.parseInt(a[0])});
        ds.setDatabaseName("postgres");
        long n = Long.parseLong(a[2]);
        XAConnection xc = ds.getXAConnection(a[1], System.getenv("KVT_PG_PASSWORD"));
        Connection c = xc.getConnection();
        XAResource res = xc.getXAResource();
        try (Statement st = c.createStatement()) {
            cycles(res, st, 1_000_000_000L, n);
            long t0 = System.nanoTime();
            cycles(res, st, 2_000_000_000L, n);
            System.out.printf("xa cycle %.3f%n", (System.nanoTime() - t0) / 1e9);
        }
        xc.close();
    }
}
