// What the XA switch and the agent's detach need of the transaction-coordinator
// support.
#pragma once

// Starts the support once per process; 1 when it runs, 0 when it cannot.
int DtcStartup();
// Stops it at library detach (no Java call); safe when it never started.
void DtcShutdown();
