// Where the data files live: the folder of the running executable. Every
// data file path is that folder + "/" + the file name.
#pragma once

#include "framework/zelk_string.h"

// The executable's folder, without a trailing '/'. Thread safe.
zelk::String GetExeFolder();
// GetExeFolder() + "/" + name. Thread safe.
zelk::String DataFilePath(const wchar_t* name);
// Makes GetExeFolder answer folder instead (tests); an empty folder undoes it.
void SetExeFolderForTesting(const zelk::String& folder);
