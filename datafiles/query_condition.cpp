#include "datafiles/data_files.h"

#include <optional>
#include <vector>

#include "datafiles/data_file.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_log.h"

namespace {

const wchar_t* const kFileName = L"QueryCondition.xml";

zelk::String valueName(int index) { return zelk::wformat(L"Value%d", index); }

// "Value0", "Value1", ... up to the first missing number.
void readAttributeList(const Ombrin::FXmlNode& node, std::vector<zelk::String>& out) {
  if (node.IsNull()) return;
  for (int i = 0;; ++i) {
    zelk::String value;
    if (!node.GetAttribute(valueName(i).c_str(), value)) break;
    out.push_back(value);
  }
}

// The texts of the child elements, in document order; their names do not matter.
void readTextList(const Ombrin::FXmlNode& node, std::vector<zelk::String>& out) {
  if (node.IsNull()) return;
  node.ForEachChild([&](const Ombrin::FXmlNode& child) { out.push_back(child.GetText()); });
}

zelk::String loadReason(const Ombrin::FXmlFile& file) { return zelk::StringHelper::utf8ToWide(file.LastError()); }

// The lists are read for every tool that starts; the file is parsed again
// only when it changed (a change through HandleSelectChannel included).
// The first character of text that the file could not give back unchanged:
// what XML 1.0 cannot hold (C0 controls, surrogates, U+FFFE, U+FFFF, past
// U+10FFFF), and tab, CR and LF, which a parser may turn into other
// whitespace. None when every character is safe.
std::optional<char32_t> firstUnwritable(const zelk::String& text) {
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF) return c;
  }
  return std::nullopt;
}

}  // namespace

bool Korvex_DataFiles::ReadQueryCondition(KX_QueryCondition_Reply& reply) {
  const Ombrin::FXmlFile* file =
      OpenDataFile(m_queryCondition, {kFileName, L"szfile = %s", L"[PF]QueryConditionConfigFile 读取失败！"});
  if (!file || !HasChildElements(*file)) return false;
  Ombrin::FXmlNode root = file->GetRoot();
  readAttributeList(root.FindFirstChild(L"pel2Channel"), reply.m_vecPel2Channel);
  readAttributeList(root.FindFirstChild(L"pel3Channel"), reply.m_vecPel3Channel);
  readAttributeList(root.FindFirstChild(L"pel4Channel"), reply.m_vecPel4Channel);
  readTextList(root.FindFirstChild(L"pel5Channel"), reply.m_vecPel5Channel);
  readTextList(root.FindFirstChild(L"pel8Channel"), reply.m_vecPel8Channel);
  readAttributeList(root.FindFirstChild(L"pel4BuyItems"), reply.m_vecPel4BuyItems);
  readAttributeList(root.FindFirstChild(L"pel5BuyItems"), reply.m_vecPel5BuyItems);
  readAttributeList(root.FindFirstChild(L"pel2pel3BuyItems"), reply.m_vecPel2Pel3BuyItems);
  readAttributeList(root.FindFirstChild(L"pel2Price"), reply.m_vecPel2Price);
  readAttributeList(root.FindFirstChild(L"pel3Price"), reply.m_vecPel3Price);
  return true;
}

bool Korvex_DataFiles::SelectChannel(KX_SelectChannel_Reply& reply) {
  const Ombrin::FXmlFile* file = OpenDataFile(m_queryCondition, {kFileName, L"szfile = %s", L"[PF]SelectChannel 失败！"});
  if (!file || !HasChildElements(*file)) return false;
  readTextList(file->GetRoot().FindFirstChild(L"pel5Channel"), reply.m_vecChannel);
  return true;
}

bool Korvex_DataFiles::HandleSelectChannel(KX_HandleSelectChannel_Request request, zelk::String& error) {
  // A name the file cannot keep as sent is refused before the file is touched.
  if (request.m_iHandleType == 0 || request.m_iHandleType == 2) {
    if (const std::optional<char32_t> c = firstUnwritable(request.m_strChannel)) {
      error = zelk::wformat(L"[PF]渠道名含有不能写入QueryCondition.xml的字符(U+%04X)！", static_cast<unsigned>(*c));
      zelk::Log::error(L"%s", error);
      return false;
    }
  }
  Ombrin::FXmlFile file;
  if (!OpenDataFile(file, {kFileName, L"szfile = %s", L"[PF]QueryConditionConfigFile 读取失败！"})) {
    error = L"[PF]QueryConditionConfigFile 读取失败！";
    return false;
  }
  Ombrin::FXmlNode channels = HasChildElements(file) ? file.GetRoot().FindFirstChild(L"pel5Channel") : Ombrin::FXmlNode();
  if (channels.IsNull()) {
    // The change cannot be made; the tool must not be told it was.
    error = L"[PF]QueryConditionConfigFile 无pel5Channel！";
    zelk::Log::error(L"%s", error);
    return false;
  }

  switch (request.m_iHandleType) {
    case 2: {
      // The text goes into the element just added: a hand-edited file may
      // already hold an element of the same name, whose channel must stay.
      channels.AddChild(valueName(channels.GetChildCount()).c_str()).SetText(request.m_strChannel);
      break;
    }
    case 1: {
      std::vector<zelk::String> kept;
      channels.ForEachChild([&](const Ombrin::FXmlNode& child) {
        zelk::String text = child.GetText();
        if (text != request.m_strChannel) kept.push_back(std::move(text));
      });
      channels.ClearAllChilds();
      for (size_t i = 0; i < kept.size(); ++i)
        channels.AddChild(valueName(static_cast<int>(i)).c_str()).SetText(kept[i]);
      break;
    }
    case 0: {
      // The first entry with the old text takes the new one.
      bool modified = false;
      channels.ForEachChild([&](Ombrin::FXmlNode child) {
        if (modified || child.GetText() != request.m_strOldChannel) return;
        child.ClearAllChilds();
        child.SetText(request.m_strChannel);
        modified = true;
      });
      break;
    }
    default:
      break;
  }

  if (!file.SaveFile()) {
    error = L"[PF]QueryConditionConfigFile 保存失败！";
    zelk::Log::error(L"%s", error);
    zelk::Log::message(L"%s", loadReason(file));
    return false;
  }
  file.Close();
  return true;
}
