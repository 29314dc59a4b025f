// The data files beside the executable, and the one way each is opened:
// the path line, the load, the failure line and the loader's reason.
// Main system thread.
#pragma once

#include "datafiles/cached_xml.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_string.h"

// The executable's folder + "/" + name. Thread safe.
zelk::String DataFilePath(const wchar_t* name);

struct DataFileOpening {
  const wchar_t* name;         // file name in the executable's folder
  const wchar_t* pathLine;     // message format logged with the path first; nullptr: none
  const wchar_t* failureLine;  // error logged when the file cannot be loaded
  bool logReason = true;       // the loader's reason follows the failure line as a message
};

// Loads the data file into file; false (logged as described) when it cannot.
bool OpenDataFile(Ombrin::FXmlFile& file, const DataFileOpening& how);
// The same for a file kept parsed between calls (parsed again when it
// changed), one CachedXmlFile per name: the parsed file, or null (logged as
// described). An unchanged watched file costs neither the path nor a look.
const Ombrin::FXmlFile* OpenDataFile(CachedXmlFile& file, const DataFileOpening& how);
// Whether the loaded file's root element has a child element.
bool HasChildElements(const Ombrin::FXmlFile& file);
