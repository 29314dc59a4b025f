#include "datafiles/version_check.h"

#include "datafiles/data_file.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_log.h"

bool CheckVersion(KX_CheckVersion_Request request, KX_CheckVersion_Reply& reply) {
  Ombrin::FXmlFile file;
  if (!OpenDataFile(file, {L"QueryCurrentVersion.xml", nullptr, L"[PF]QueryCurrentVersionConfigFile 读取失败！"}))
    return false;
  if (!HasChildElements(file)) {
    zelk::Log::error(L"[PF]QueryCurrentVersionConfigFile为空！");
    return false;
  }
  zelk::String current;
  Ombrin::FXmlNode version = file.GetRoot().FindFirstChild(L"Version");
  if (version.IsNull() || !version.GetAttribute(L"CurrentVersion", current)) {
    zelk::Log::error(L"[PF]无CurrentVersion此Attribute！");
    return false;
  }
  reply.m_bIsCurrent = request.m_strVersion == current;
  reply.m_strCurrentVersion = current;
  file.Close();
  return true;
}
