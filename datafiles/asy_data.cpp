/*
 * Moves five values between an AsyData and the attributes of one XML element. Both directions open
 * the file through OpenDataFile and find the element with overviewPay. Saving loads the existing
 * document first, changes just those attributes and writes the document back, so the element must
 * already exist.
 */
#include "datafiles/asy_data.h"

#include "datafiles/data_file.h"

namespace {

// The OverviewPay element of the loaded file; null when there is none.
Ombrin::FXmlNode overviewPay(const Ombrin::FXmlFile& file) {
  // A document without a root or without child elements also ends as a null node, so the callers
  // need a single IsNull test.
  return HasChildElements(file) ? file.GetRoot().FindFirstChild(L"OverviewPay") : Ombrin::FXmlNode();
}

}  // namespace

bool ReadAsyData(AsyData& out) {
  Ombrin::FXmlFile file;
  if (!OpenDataFile(file, {L"AsyData.xml", L"szfile = %s", L"[PF]ReadAsyDataFromXml 读取失败！", false})) return false;
  Ombrin::FXmlNode node = overviewPay(file);
  if (node.IsNull()) return false;
  auto count = [&](const wchar_t* name) {
    zelk::String value;
    node.GetAttribute(name, value);
    return static_cast<int32_t>(zelk::decimalRead(value));
  };
  out.totalPayNumPel2 = count(L"m_iTotalPayNumPel2");
  out.totalPayNumPel3 = count(L"m_iTotalPayNumPel3");
  out.totalPayNumPel4 = count(L"m_iTotalPayNumPel4");
  out.totalPayNumPel5 = count(L"m_iTotalPayNumPel5");
  // Cleared first, so no earlier text of the caller's remains when the attribute is missing.
  out.upToTime.clear();
  node.GetAttribute(L"m_strUpToTime", out.upToTime);
  file.Close();
  return true;
}

bool SaveAsyData(const AsyData& in) {
  Ombrin::FXmlFile file;
  if (!OpenDataFile(file, {L"AsyData.xml", L"SaveAsyDataToXml szfile = %s", L"[PF]SaveAsyDataToXml 读取失败！", false}))
    return false;
  Ombrin::FXmlNode node = overviewPay(file);
  if (node.IsNull()) return false;
  node.SetAttribute(L"m_iTotalPayNumPel2", zelk::wformat(L"%d", in.totalPayNumPel2));
  node.SetAttribute(L"m_iTotalPayNumPel3", zelk::wformat(L"%d", in.totalPayNumPel3));
  node.SetAttribute(L"m_iTotalPayNumPel4", zelk::wformat(L"%d", in.totalPayNumPel4));
  node.SetAttribute(L"m_iTotalPayNumPel5", zelk::wformat(L"%d", in.totalPayNumPel5));
  node.SetAttribute(L"m_strUpToTime", in.upToTime);
  // Kept in a local, because the file is closed before the result is returned.
  const bool saved = file.SaveFile();
  file.Close();
  return saved;
}
