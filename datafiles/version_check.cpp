#include "datafiles/version_check.h"

#include "datafiles/exe_folder.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_log.h"

bool CheckVersion(KX_CheckVersion_Request request, KX_CheckVersion_Reply& reply) {
  const zelk::String path = DataFilePath(L"QueryCurrentVersion.xml");
  Ombrin::FXmlFile file;
  if (!file.Load(path)) {
    zelk::Log::error(L"[PF]QueryCurrentVersionConfigFile 读取失败！");
    zelk::Log::message(L"%s", zelk::StringHelper::utf8ToWide(file.LastError()));
    return false;
  }
  Ombrin::FXmlNode root = file.GetRoot();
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
  file.Close();
  return true;
}
