#include "framework/ombrin_xml.h"

#include <sstream>

#include "framework/atomic_file.h"
#include "framework/ombrin_memory.h"

namespace Ombrin {

namespace {

// The documents' memory comes from the process allocator like everything else.
void* xmlAllocate(size_t size) { return GMalloc.Malloc(size); }
void xmlFree(void* block) { GMalloc.Free(block); }
[[maybe_unused]] const bool g_xmlAllocator = (pugi::set_memory_management_functions(xmlAllocate, xmlFree), true);

std::string utf8(const wchar_t* text) { return zelk::StringHelper::wideToUtf8(text ? text : L""); }
std::string utf8(const zelk::String& text) { return zelk::StringHelper::wideToUtf8(text); }
zelk::String wide(const char* text) { return zelk::StringHelper::utf8ToWide(text ? text : ""); }

}  // namespace

zelk::String FXmlNode::GetName() const { return wide(m_node.name()); }

FXmlNode FXmlNode::FindFirstChild(const wchar_t* tag) const {
  if (!m_node) return {};
  return FXmlNode(m_node.child(utf8(tag).c_str()));
}

int FXmlNode::GetChildCount() const {
  int n = 0;
  for (pugi::xml_node c = m_node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++n;
  return n;
}

FXmlNode FXmlNode::GetChild(int index) const {
  if (index < 0) return {};
  for (pugi::xml_node c = m_node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (index-- == 0) return FXmlNode(c);
  }
  return {};
}

int FXmlNode::GetAttribute(const wchar_t* name, zelk::String& value) const {
  if (!m_node) return 0;
  pugi::xml_attribute a = m_node.attribute(utf8(name).c_str());
  if (!a) return 0;
  value = wide(a.value());
  return 1;
}

void FXmlNode::SetAttribute(const wchar_t* name, const zelk::String& value) {
  if (!m_node) return;
  std::string key = utf8(name);
  pugi::xml_attribute a = m_node.attribute(key.c_str());
  if (!a) a = m_node.append_attribute(key.c_str());
  a.set_value(utf8(value).c_str());
}

zelk::String FXmlNode::GetText() const { return wide(m_node.text().get()); }

void FXmlNode::SetText(const zelk::String& text) {
  if (m_node) m_node.text().set(utf8(text).c_str());
}

FXmlNode FXmlNode::AddChild(const wchar_t* tag) {
  if (!m_node) return {};
  return FXmlNode(m_node.append_child(utf8(tag).c_str()));
}

int FXmlNode::DeleteChild(const FXmlNode& child) {
  if (!m_node || !child.m_node || child.m_node.parent() != m_node) return 0;
  return m_node.remove_child(child.m_node) ? 1 : 0;
}

void FXmlNode::ClearAllChilds() {
  if (m_node) m_node.remove_children();
}

int FXmlFile::Load(const zelk::String& path) { return Load(utf8(path)); }

int FXmlFile::Load(const std::string& path) {
  Close();
  // An element whose only content is blanks keeps them: a text saved as " " reads back as " ".
  pugi::xml_parse_result r =
      m_doc.load_file(path.c_str(), pugi::parse_full | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
  if (!r) {
    m_strError = path + ": " + r.description() + " at offset " + std::to_string(r.offset);
    m_doc.reset();
    return 0;
  }
  // The parser takes fragments; a document has exactly one root element.
  int roots = 0;
  for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element || n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) ++roots;
  if (roots != 1 || !m_doc.document_element()) {
    m_strError = path + ": not a document with one root element";
    m_doc.reset();
    return 0;
  }
  m_strPath = path;
  return 1;
}

FXmlNode FXmlFile::GetRoot() const { return FXmlNode(m_doc.document_element()); }

int FXmlFile::SaveFile() {
  m_strError.clear();
  if (m_strPath.empty()) {
    m_strError = "no file loaded";
    return 0;
  }
  // The text is written as UTF-8, so a declaration must say so.
  for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_declaration) continue;
    if (pugi::xml_attribute enc = n.attribute("encoding")) enc.set_value("UTF-8");
    break;
  }
  std::ostringstream out;
  m_doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return zelk::replaceFileAtomically(m_strPath, out.str(), m_strError) ? 1 : 0;
}

void FXmlFile::Close() {
  m_doc.reset();
  m_strPath.clear();
  m_strError.clear();
}

}  // namespace Ombrin
