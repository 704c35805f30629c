package korvanta.test;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.CallableStatement;
import java.sql.Connection;
import java.sql.Driver;
import java.sql.DriverPropertyInfo;
import java.sql.PreparedStatement;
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
 */
public final class ProbeDriver implements Driver {
    private static final String PREFIX = "jdbc:kvtprobe:";
    private static final AtomicInteger executions = new AtomicInteger();
    private static volatile String lastLogin = "";

    /** Statements executed through this driver since the VM started. */
    public static int executions() { return executions.get(); }

    /** The user and password properties of the last connect ("-" for one not given). */
    public static String lastLogin() { return lastLogin; }

    private static String shown(Properties p, String key) {
        String v = p == null ? null : p.getProperty(key);
        return v == null ? "-" : "[" + v + "]";
    }

    @Override
    public Connection connect(String url, Properties info) throws SQLException {
        if (!acceptsURL(url)) return null;
        lastLogin = "user=" + shown(info, "user") + " password=" + shown(info, "password");
        Properties h2 = new Properties();
        h2.setProperty("user", info != null && info.getProperty("user") != null ? info.getProperty("user") : "sa");
        if (info != null && info.getProperty("password") != null) h2.setProperty("password", info.getProperty("password"));
        Connection target = h2Driver().connect("jdbc:h2:" + url.substring(PREFIX.length()), h2);
        return (Connection) wrap(target, Connection.class, new ConnectionHandler(target));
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
        ConnectionHandler(Connection target) { this.target = target; }

        @Override
        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            switch (m.getName()) {
            case "setTransactionIsolation":
                throw new UnsupportedOperationException("Method not supported: Connection.setTransactionIsolation(int)");
            case "createStatement": {
                Statement s = (Statement) call(target, m, args);
                return wrap(s, Statement.class, new StatementHandler(s));
            }
            case "prepareStatement": {
                PreparedStatement s = (PreparedStatement) call(target, m, args);
                return wrap(s, PreparedStatement.class, new StatementHandler(s));
            }
            case "prepareCall": {
                CallableStatement s = (CallableStatement) call(target, m, args);
                return wrap(s, CallableStatement.class, new StatementHandler(s));
            }
            default: return call(target, m, args);
            }
        }
    }

    private static final class StatementHandler implements InvocationHandler {
        private final Statement target;
        StatementHandler(Statement target) { this.target = target; }

        @Override
        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            String name = m.getName();
            if (name.equals("getMetaData")) return null;
            if (name.startsWith("execute")) executions.incrementAndGet();
            return call(target, m, args);
        }
    }
}
