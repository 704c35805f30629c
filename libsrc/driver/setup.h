// Library attach and detach, the setup exports and the product's registry values.
#pragma once
#include <cstddef>

int DrvProcessAttach(void* module);
void DrvProcessDetach();
// Opens the ODBC trace when the setting asks for one; the first call into the
// driver runs it, later calls return at once.
void DrvFirstUse();
size_t RegGetProductValue(const char* subKey, const char* valueName, const char* dflt, char* out, size_t size);
void DrvMessageBox(const char* text);

// Parent of the driver's message boxes: -2 none, 0 show nothing.
extern long QuietWindow;
