#include "datafiles/data_files.h"

#include "datafiles/data_file.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_log.h"


// Every tool checks its version at start and often after; the file is parsed again only when it changed.
bool Korvex_DataFiles::CheckVersion(KX_CheckVersion_Request request, KX_CheckVersion_Reply& reply) {
  const Ombrin::FXmlFile* const loaded =
      OpenDataFile(m_currentVersion, {L"QueryCurrentVersion.xml", nullptr, L"[PF]QueryCurrentVersionConfigFile 读取失败！"});
  if (!loaded) return false;
  const Ombrin::FXmlFile& file = *loaded;
  if (!HasChildElements(file)) {
    zelk::Log::error(L"[PF]QueryCurrentVersionConfigFile为空！");
    return false;
  }
  // Read straight into the reply: no copy of the text per request.
  zelk::String& current = reply.m_strCurrentVersion;
  Ombrin::FXmlNode version = file.GetRoot().FindFirstChild(L"Version");
  if (version.IsNull() || !version.GetAttribute(L"CurrentVersion", current)) {
    current.clear();
    zelk::Log::error(L"[PF]无CurrentVersion此Attribute！");
    return false;
  }
  reply.m_bIsCurrent = request.m_strVersion == current;
  return true;
}
