// Quoting and parameter markers as the JDBC driver reads them, learnt from
// its own escape translation (Connection.nativeSQL), never from its name.
#pragma once
#include <string>

#include "drv_jdbc/agent_records.h"

// Whether the JDBC driver reads a backslash in a '...' string as an escape of
// the next character (a server that does not conform to standard strings).
// False when the driver translates no escapes, so nothing can be learnt.
bool agentBackslashEscapes(AgentStatement* s);

// A text whose escapes hold markers may come back from the JDBC driver's
// translation with markers repeated, dropped or reordered (a function written
// out with an argument used twice). Then *text becomes the translated text and
// s->markerMap gives, for each of its markers in order, the application's
// marker (0-based) whose value it takes; otherwise both stay as they are.
// Needs s->sql of text; nothing is posted when the driver refuses the text.
void agentMapMarkers(AgentStatement* s, bool backslashEscapes, std::string* text);
