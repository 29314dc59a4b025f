#include "datafiles/version_check.h"

#include "datafiles/cached_xml.h"
#include "datafiles/exe_folder.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_log.h"

// Every tool checks its version at start and often after; the file is parsed again only when it changed.
static CachedXmlFile g_cached;

bool CheckVersion(KX_CheckVersion_Request request, KX_CheckVersion_Reply& reply) {
  const zelk::String path = DataFilePath(L"QueryCurrentVersion.xml");
  if (!g_cached.Load(path)) {
    zelk::Log::error(L"[PF]QueryCurrentVersionConfigFile 读取失败！");
    zelk::Log::message(L"%s", zelk::StringHelper::utf8ToWide(g_cached.file().LastError()));
    return false;
  }
  Ombrin::FXmlNode root = g_cached.file().GetRoot();
  if (root.IsNull() || root.GetChildCount() == 0) {
    zelk::Log::error(L"[PF]QueryCurrentVersionConfigFile为空！");
    return false;
  }
  zelk::String current;
  Ombrin::FXmlNode version = root.FindFirstChild(L"Version");
  if (version.IsNull() || !version.GetAttribute(L"CurrentVersion", current)) {
    zelk::Log::error(L"[PF]无CurrentVersion此Attribute！");
    return false;
  }
  reply.m_bIsCurrent = request.m_strVersion == current;
  reply.m_strCurrentVersion = current;
  return true;
}
