// QueryCurrentVersion.xml: the current version of the query tool, read anew
// for every check. Not thread safe: main system thread.
#pragma once

#include "proto/records.h"

// Compares the tool's version with CurrentVersion of the file's Version
// element; true when the current version was found.
bool CheckVersion(KX_CheckVersion_Request request, KX_CheckVersion_Reply& reply);
