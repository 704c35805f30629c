package korvanta.test;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.CallableStatement;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.Driver;
import java.sql.DriverPropertyInfo;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Statement;
import java.util.Properties;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.logging.Logger;

/**
 * A JDBC driver for the tests: jdbc:kvtprobe:REST opens the H2 database
 * jdbc:h2:REST and behaves as a driver that cannot describe a prepared
 * statement before it runs (PreparedStatement.getMetaData answers null),
 * has no transaction isolation levels, counts the statements it executes
 * and keeps the login properties it was given. The tests read the counter
 * and the login through H2 functions bound to the static methods below.
 * jdbc:kvtprobe:deaf=MS:REST plays a driver that does not act on a query
 * timeout, a cancel or an abort: an execution of a text that holds the
 * comment slow (written as a block comment) first waits MS milliseconds
 * whatever happens meanwhile, then runs; setQueryTimeout and cancel do
 * nothing, and Connection.abort throws; the next execution whose text
 * starts with the word given to slowNext (through an H2 function bound to
 * it) waits the same, and so does the next DatabaseMetaData call whose
 * name starts with it.
 * jdbc:kvtprobe:oldtime:REST plays a driver that knows no java.time:
 * ResultSet.getObject with a java.time class throws.
 * jdbc:kvtprobe:lose=N:REST plays a streaming driver whose memory runs out
 * while it takes a row: the N-th ResultSet.next of each result takes its
 * row from H2, then throws OutOfMemoryError; a later next goes on from the
 * row after it, as a driver that took the row off the wire does.
 * jdbc:kvtprobe:refuse=N:REST plays a driver whose typed number getters
 * refuse the N-th row of each result (a data exception, 22018), whose text
 * getString answers as "none": a number that is no number.
 * jdbc:kvtprobe:closing:REST plays a driver whose results close at commit
 * (getHoldability answers CLOSE_CURSORS_AT_COMMIT); it comes first.
 * jdbc:kvtprobe:moving=N:REST plays a streaming driver that reads the rest of
 * a result still open into memory before another execution or command
 * (a savepoint, a commit) on its connection (as MariaDB's Connector/J
 * does), and whose memory runs out N
 * rows into that copy: the execution throws OutOfMemoryError (whose text
 * cannot be read: building it runs out of memory too), and the result reads
 * on past the row it was taking, without a word.
 */
public final class ProbeDriver implements Driver {
    private static final String PREFIX = "jdbc:kvtprobe:";
    private static final AtomicInteger executions = new AtomicInteger();
    private static volatile String lastLogin = "";

    /** Statements executed through this driver since the VM started. */
    public static int executions() { return executions.get(); }

    /** The user and password properties of the last connect ("-" for one not given). */
    public static String lastLogin() { return lastLogin; }

    // HSQLDB runs the Java routines only of the classes it is told: these
    // (pause) too, also once its settings were read in this VM.
    static {
        try {
            if (System.getProperty("hsqldb.method_class_names") == null)
                System.setProperty("hsqldb.method_class_names", "korvanta.test.*");
            java.lang.reflect.Field f = Class.forName("org.hsqldb.persist.HsqlDatabaseProperties")
                .getDeclaredField("accessibleJavaMethodNames");
            f.setAccessible(true);
            Object names = f.get(null);
            names.getClass().getMethod("add", Object.class).invoke(names, "korvanta.test.*");
        } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
            // No HSQLDB on the class path.
        }
    }

    private static final java.util.concurrent.atomic.AtomicReference<String> slowNext =
        new java.util.concurrent.atomic.AtomicReference<>();

    /** The next execution through a deaf connection whose text starts with word waits too. */
    public static String slowNext(String word) {
        slowNext.set(word.toUpperCase());
        return word;
    }

    private static boolean takeSlow(String text) {
        String word = slowNext.get();
        return word != null && text != null && text.trim().toUpperCase().startsWith(word)
            && slowNext.compareAndSet(word, null);
    }

    /** Waits millis milliseconds whatever interrupts it, then answers 0: a slow SQL function for the tests. */
    public static int pause(long millis) {
        waitOut(millis);
        return 0;
    }

    private static String shown(Properties p, String key) {
        String v = p == null ? null : p.getProperty(key);
        return v == null ? "-" : "[" + v + "]";
    }

    @Override
    public Connection connect(String url, Properties info) throws SQLException {
        if (!acceptsURL(url)) return null;
        lastLogin = "user=" + shown(info, "user") + " password=" + shown(info, "password");
        String rest = url.substring(PREFIX.length());
        long deafMillis = 0;
        boolean oldTime = false;
        int loseAt = 0;
        boolean closing = rest.startsWith("closing:");
        if (closing) rest = rest.substring(8);
        if (rest.startsWith("oldtime:")) {
            oldTime = true;
            rest = rest.substring(8);
        }
        if (rest.startsWith("lose=")) {
            int end = rest.indexOf(':');
            loseAt = Integer.parseInt(rest.substring(5, end));
            rest = rest.substring(end + 1);
        }
        int moveLoseAt = 0;
        if (rest.startsWith("moving=")) {
            int end = rest.indexOf(':');
            moveLoseAt = Integer.parseInt(rest.substring(7, end));
            rest = rest.substring(end + 1);
        }
        if (rest.startsWith("refuse=")) {
            int end = rest.indexOf(':');
            loseAt = -Integer.parseInt(rest.substring(7, end));   // told apart from lose= by its sign
            rest = rest.substring(end + 1);
        }
        if (rest.startsWith("deaf=")) {
            int end = rest.indexOf(':');
            deafMillis = Long.parseLong(rest.substring(5, end));
            rest = rest.substring(end + 1);
        }
        Properties h2 = new Properties();
        h2.setProperty("user", info != null && info.getProperty("user") != null ? info.getProperty("user") : "sa");
        if (info != null && info.getProperty("password") != null) h2.setProperty("password", info.getProperty("password"));
        Connection target = h2Driver().connect("jdbc:h2:" + rest, h2);
        return (Connection) wrap(target, Connection.class, new ConnectionHandler(target, deafMillis, oldTime, loseAt, closing, moveLoseAt));
    }

    @Override public boolean acceptsURL(String url) { return url != null && url.startsWith(PREFIX); }
    @Override public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) { return new DriverPropertyInfo[0]; }
    @Override public int getMajorVersion() { return 1; }
    @Override public int getMinorVersion() { return 0; }
    @Override public boolean jdbcCompliant() { return false; }
    @Override public Logger getParentLogger() throws SQLFeatureNotSupportedException { throw new SQLFeatureNotSupportedException(); }

    private static Driver h2Driver() throws SQLException {
        try {
            return (Driver) Class.forName("org.h2.Driver").getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException e) {
            throw new SQLException("H2 is not on the class path", "08001", e);
        }
    }

    private static Object wrap(Object target, Class<?> iface, InvocationHandler h) {
        return Proxy.newProxyInstance(ProbeDriver.class.getClassLoader(), new Class<?>[] {iface}, h);
    }

    private static Object call(Object target, Method m, Object[] args) throws Throwable {
        try {
            return m.invoke(target, args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    private static final class ConnectionHandler implements InvocationHandler {
        private final Connection target;
        private final long deafMillis;
        private final boolean oldTime;
        private final int loseAt;
        private final boolean closing;
        private final Moves moves;
        ConnectionHandler(Connection target, long deafMillis, boolean oldTime, int loseAt, boolean closing,
                          int moveLoseAt) {
            this.target = target;
            this.deafMillis = deafMillis;
            this.oldTime = oldTime;
            this.loseAt = loseAt;
            this.closing = closing;
            this.moves = moveLoseAt > 0 ? new Moves(moveLoseAt) : null;
        }

        private StatementHandler handler(Statement s, String prepared) {
            StatementHandler h = new StatementHandler(s, deafMillis, prepared, oldTime, loseAt);
            h.moves = moves;
            return h;
        }

        @Override
        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            switch (m.getName()) {
            case "setTransactionIsolation":
                throw new UnsupportedOperationException("Method not supported: Connection.setTransactionIsolation(int)");
            case "getHoldability":
                if (closing) return ResultSet.CLOSE_CURSORS_AT_COMMIT;
                return call(target, m, args);
            case "abort":
                if (deafMillis > 0) throw new SQLFeatureNotSupportedException("Method not supported: Connection.abort");
                return call(target, m, args);
            case "setSavepoint": case "releaseSavepoint": case "rollback": case "commit": case "setAutoCommit":
                if (moves != null) moves.beforeCommand();
                return call(target, m, args);
            case "createStatement": {
                Statement s = (Statement) call(target, m, args);
                return wrap(s, Statement.class, handler(s, null));
            }
            case "prepareStatement": {
                PreparedStatement s = (PreparedStatement) call(target, m, args);
                return wrap(s, PreparedStatement.class, handler(s, (String) args[0]));
            }
            case "prepareCall": {
                CallableStatement s = (CallableStatement) call(target, m, args);
                return wrap(s, CallableStatement.class, handler(s, (String) args[0]));
            }
            case "getMetaData": {
                DatabaseMetaData md = (DatabaseMetaData) call(target, m, args);
                if (deafMillis <= 0) return md;
                return wrap(md, DatabaseMetaData.class, (proxy2, m2, args2) -> {
                    if (takeSlow(m2.getName())) waitOut(deafMillis);
                    return call(md, m2, args2);
                });
            }
            default: return call(target, m, args);
            }
        }
    }

    private static final class StatementHandler implements InvocationHandler {
        private final Statement target;
        private final long deafMillis;
        private final String prepared;
        private final boolean oldTime;
        private final int loseAt;
        Moves moves;   // the connection's open results, for moving=N; null without
        StatementHandler(Statement target, long deafMillis, String prepared, boolean oldTime, int loseAt) {
            this.target = target;
            this.deafMillis = deafMillis;
            this.prepared = prepared;
            this.oldTime = oldTime;
            this.loseAt = loseAt;
        }

        @Override
        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            String name = m.getName();
            if (name.equals("getMetaData")) return null;
            if (deafMillis > 0 && (name.equals("setQueryTimeout") || name.equals("cancel"))) return null;
            if (name.startsWith("execute")) {
                executions.incrementAndGet();
                String text = args != null && args.length > 0 && args[0] instanceof String ? (String) args[0] : prepared;
                if (deafMillis > 0 && text != null && (text.contains("/*slow*/") || takeSlow(text))) waitOut(deafMillis);
                if (moves != null) moves.beforeCommand();
            }
            Object answer = call(target, m, args);
            if (moves != null && answer instanceof ResultSet) {
                MovingHandler h = new MovingHandler(answer, moves);
                synchronized (moves) { moves.open.add(h); }
                return wrap(answer, ResultSet.class, h);
            }
            if (oldTime && answer instanceof ResultSet) return wrap(answer, ResultSet.class, new OldTimeHandler(answer));
            if (loseAt != 0 && answer instanceof ResultSet) return wrap(answer, ResultSet.class, new LosingHandler(answer, loseAt));
            return answer;
        }
    }

    /** A result set whose getObject refuses the java.time classes. */
    private static final class OldTimeHandler implements InvocationHandler {
        private final Object target;
        OldTimeHandler(Object target) { this.target = target; }

        @Override
        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            if (m.getName().equals("getObject") && args.length == 2 && args[1] instanceof Class
                && ((Class<?>) args[1]).getName().startsWith("java.time.")) {
                throw new SQLFeatureNotSupportedException("Method not supported: ResultSet.getObject(int, Class)");
            }
            return call(target, m, args);
        }
    }

    /**
     * A result set whose loseAt-th next takes its row and throws
     * OutOfMemoryError; with loseAt below zero, one whose typed number
     * getters refuse its -loseAt-th row.
     */
    private static final class LosingHandler implements InvocationHandler {
        private final Object target;
        private final int loseAt;
        private int nexts;
        LosingHandler(Object target, int loseAt) {
            this.target = target;
            this.loseAt = loseAt;
        }

        @Override
        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            final String name = m.getName();
            if (loseAt < 0 && nexts == -loseAt) {
                if (name.equals("getString")) return "none";
                if (name.matches("get(Byte|Short|Int|Long|Float|Double|BigDecimal)"))
                    throw new java.sql.SQLDataException("Data conversion error converting \"none\"", "22018");
            }
            Object answer = call(target, m, args);
            if (name.equals("next") && ++nexts == loseAt) throw new OutOfMemoryError("Java heap space");
            return answer;
        }
    }

    /** The open results of a moving=N connection. */
    private static final class Moves {
        final int loseAt;
        final java.util.List<MovingHandler> open = new java.util.ArrayList<>();
        Moves(int loseAt) { this.loseAt = loseAt; }

        /** Another execution or command: each open result not moved yet is, and memory runs out on the way. */
        synchronized void beforeCommand() {
            boolean ran = false;
            for (MovingHandler h : open) {
                if (h.skipAt != 0) continue;
                h.skipAt = h.nexts + loseAt;
                ran = true;
            }
            // So short of memory that the error's text cannot be built.
            if (ran) throw new OutOfMemoryError("Java heap space") {
                @Override public String toString() { throw new OutOfMemoryError(); }
                @Override public String getMessage() { throw new OutOfMemoryError(); }
            };
        }
    }

    /** A result of a moving=N connection: its skipAt-th next takes the row after the one it lost. */
    private static final class MovingHandler implements InvocationHandler {
        private final Object target;
        private final Moves moves;
        int nexts;
        int skipAt;
        MovingHandler(Object target, Moves moves) {
            this.target = target;
            this.moves = moves;
        }

        @Override
        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            final String name = m.getName();
            if (name.equals("close")) {
                synchronized (moves) { moves.open.remove(this); }
            } else if (name.equals("next") && ++nexts == skipAt) {
                call(target, m, args);
            }
            Object answer = call(target, m, args);
            if (name.equals("next") && Boolean.FALSE.equals(answer)) {
                synchronized (moves) { moves.open.remove(this); }
            }
            return answer;
        }
    }

    // Waits the whole time, interrupted or not.
    private static void waitOut(long millis) {
        long end = System.nanoTime() + millis * 1_000_000L;
        boolean interrupted = false;
        for (long left; (left = end - System.nanoTime()) > 0; ) {
            try {
                Thread.sleep(Math.max(1, left / 1_000_000L));
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }
}
