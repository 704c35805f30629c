/*
 * Finds or defines the Xid class by passing its carried class bytes to jLoadOwnClass.
 */
#include "drv_jdbc/xaxid_class.h"

#include "drv_jdbc/own_class.h"

StatusCode jLoadXidClass(JNIEnv* env, jclass* out)
{
    return jLoadOwnClass(env, "korvanta.support.XAXid", XAXID_CLASS_NAME, kXaXidClassBytes, kXaXidClassBytesSize, out);
}
