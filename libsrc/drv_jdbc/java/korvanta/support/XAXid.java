package korvanta.support;

import java.util.Arrays;
import javax.transaction.xa.XAException;
import javax.transaction.xa.Xid;

/**
 * The transaction identifier that the ODBC driver hands to a JDBC driver's
 * XAResource. The driver defines this class into the VM itself when it is not
 * on the class path, so it uses nothing beyond Java 8 and javax.transaction.xa.
 */
public class XAXid implements Xid {
    private static final int MAX_PART = 64;   // MAXGTRIDSIZE and MAXBQUALSIZE of X/Open XA

    public int formatID;
    public byte[] gtrid;
    public byte[] bqual;

    /** Keeps the arrays themselves; an identifier part that is missing or too long is refused. */
    public XAXid(int formatId, byte[] gtrid, byte[] bqual) throws XAException {
        formatID = -1;
        if (gtrid == null || bqual == null || gtrid.length > MAX_PART || bqual.length > MAX_PART)
            throw new XAException(XAException.XAER_INVAL);
        this.formatID = formatId;
        this.gtrid = gtrid;
        this.bqual = bqual;
    }

    public XAXid(Xid other) throws XAException {
        this(other.getFormatId(), other.getGlobalTransactionId(), other.getBranchQualifier());
    }

    public int getFormatId() {
        return formatID;
    }

    public byte[] getGlobalTransactionId() {
        return gtrid;
    }

    public byte[] getBranchQualifier() {
        return bqual;
    }

    /**
     * Same format identifier and the same bytes in both parts. A missing part
     * equals only a missing part: treating it as matching anything would make
     * equality intransitive and leave no hash code that agrees with it.
     */
    public boolean equals(Object obj) {
        if (this == obj)
            return true;
        if (!(obj instanceof Xid))
            return false;
        Xid other = (Xid) obj;
        return formatID == other.getFormatId()
            && Arrays.equals(gtrid, other.getGlobalTransactionId())
            && Arrays.equals(bqual, other.getBranchQualifier());
    }

    /** Built from exactly what equals compares, so equal identifiers hash alike. */
    public int hashCode() {
        return (31 * formatID + Arrays.hashCode(gtrid)) * 31 + Arrays.hashCode(bqual);
    }
}
