#include "datafiles/data_file.h"

#include "framework/zelk_log.h"
#include "framework/zelk_service.h"

zelk::String DataFilePath(const wchar_t* name) {
  return zelk::StringHelper::utf8ToWide(zelk::executableFolder()) + L"/" + name;
}

namespace {
// The path line, load(path), and on failure the failure line and the reason of loaded.
template <class Load>
bool openLogged(const DataFileOpening& how, Load&& load, const Ombrin::FXmlFile& loaded) {
  const zelk::String path = DataFilePath(how.name);
  if (how.pathLine) zelk::Log::message(how.pathLine, path);
  if (load(path)) return true;
  zelk::Log::error(L"%s", how.failureLine);
  if (how.logReason) zelk::Log::message(L"%s", zelk::StringHelper::utf8ToWide(loaded.LastError()));
  return false;
}
}  // namespace

bool OpenDataFile(Ombrin::FXmlFile& file, const DataFileOpening& how) {
  return openLogged(how, [&](const zelk::String& path) { return file.Load(path) != 0; }, file);
}

const Ombrin::FXmlFile* OpenDataFile(CachedXmlFile& file, const DataFileOpening& how) {
  // Parsed from this name's path and unchanged since: neither the path nor a look at the file.
  if (file.Unchanged()) {
    if (how.pathLine) zelk::Log::message(how.pathLine, file.path());
    return &file.file();
  }
  return openLogged(how, [&](const zelk::String& path) { return file.Load(path) != 0; }, file.file()) ? &file.file()
                                                                                                      : nullptr;
}

bool HasChildElements(const Ombrin::FXmlFile& file) {
  Ombrin::FXmlNode root = file.GetRoot();
  // The null test must come first: GetChildCount is asked of an existing root.
  return !root.IsNull() && root.GetChildCount() > 0;
}
