/*
 * Builds data file paths from the server folder, or from a mutex-guarded override that is looked
 * up anew at each call.
 */
#include "datafiles/exe_folder.h"

#include <mutex>

#include "framework/zelk_service.h"

namespace {
std::mutex g_lock;
zelk::String g_override;  // guarded by g_lock
}  // namespace

zelk::String GetExeFolder() {
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Copied while the lock is held; empty means no override.
    if (!g_override.empty()) return g_override;
  }
  return zelk::StringHelper::utf8ToWide(zelk::serverFolder());
}

zelk::String DataFilePath(const wchar_t* name) { return GetExeFolder() + L"/" + name; }

void SetExeFolderForTesting(const zelk::String& folder) {
  std::lock_guard<std::mutex> g(g_lock);
  g_override = folder;
}
