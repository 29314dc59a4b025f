/*
 * Builds paths beside the executable and loads XML files from them, logging each failed load.
 */
#include "datafiles/data_file.h"

#include "framework/zelk_log.h"
#include "framework/zelk_service.h"

zelk::String DataFilePath(const wchar_t* name) {
  return zelk::StringHelper::utf8ToWide(zelk::executableFolder()) + L"/" + name;
}

bool OpenDataFile(Ombrin::FXmlFile& file, const DataFileOpening& how) {
  const zelk::String path = DataFilePath(how.name);
  // Logged before the load, so the path is in the log even when loading fails.
  if (how.pathLine) zelk::Log::message(how.pathLine, path);
  if (file.Load(path)) return true;
  zelk::Log::error(L"%s", how.failureLine);
  if (how.logReason) zelk::Log::message(L"%s", zelk::StringHelper::utf8ToWide(file.LastError()));
  return false;
}

bool HasChildElements(const Ombrin::FXmlFile& file) {
  Ombrin::FXmlNode root = file.GetRoot();
  // The null test must come first: GetChildCount is asked of an existing root.
  return !root.IsNull() && root.GetChildCount() > 0;
}
