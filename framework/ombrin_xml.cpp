/*
 * Loads an XML file into a pugixml document, hands out light node handles for reading and editing
 * it, and writes it back in the encoding it came in. Load settles the encoding from the raw bytes
 * before parsing and stores what SaveFile needs to reproduce it: a declared name, a detected wide
 * encoding and whether there was a byte order mark. Text crosses the interface as wide strings and
 * is kept as UTF-8 inside the document. Node handles point into the document, so they must not be
 * used after Close or another Load.
 */
#include "framework/ombrin_xml.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "framework/atomic_file.h"
#include "framework/ombrin_memory.h"
#include "framework/text_encoding.h"

namespace Ombrin {

namespace {

// The documents' memory comes from the process allocator like everything else.
void* xmlAllocate(size_t size) { return GMalloc.Malloc(size); }
void xmlFree(void* block) { GMalloc.Free(block); }
// The initializer runs for its side effect; the comma expression just yields true. pugixml must
// have these functions before its first allocation, or a block could be freed by a different
// allocator than the one that made it.
[[maybe_unused]] const bool g_xmlAllocator = (pugi::set_memory_management_functions(xmlAllocate, xmlFree), true);

std::string utf8(const wchar_t* text) { return zelk::StringHelper::wideToUtf8(text ? text : L""); }
std::string utf8(const zelk::String& text) { return zelk::StringHelper::wideToUtf8(text); }
zelk::String wide(const char* text) { return zelk::StringHelper::utf8ToWide(text ? text : ""); }

// The UTF-32 little-endian mark FF FE 00 00 is caught by the two-byte FF FE test. The big-endian
// one needs an explicit length of 4, because a plain literal would end at its first zero byte.
bool hasBom(const std::string& b) {
  return b.compare(0, 3, "\xEF\xBB\xBF") == 0 || b.compare(0, 2, "\xFF\xFE") == 0 || b.compare(0, 2, "\xFE\xFF") == 0 ||
         b.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0;
}

// UTF-16 or UTF-32: a byte order mark, or "<?" spread over two or four bytes.
bool startsWide(const std::string& b) {
  if (b.compare(0, 2, "\xFF\xFE") == 0 || b.compare(0, 2, "\xFE\xFF") == 0) return true;
  if (b.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0) return true;
  // "<?" is 3C 00 3F 00 in little-endian UTF-16 and 00 3C 00 3F in big-endian, so a zero in either
  // of the first two bytes gives it away.
  return b.size() >= 2 && (b[0] == '\0' || b[1] == '\0');
}

// The encoding an XML declaration at the start names; empty when none.
std::string declaredEncoding(const std::string& bytes) {
  const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (bytes.compare(start, 5, "<?xml") != 0) return "";
  const size_t end = bytes.find("?>", start);
  if (end == std::string::npos) return "";
  const std::string decl = bytes.substr(start, end - start);
  size_t at = decl.find("encoding");
  if (at == std::string::npos) return "";
  // The 8 is the length of "encoding". Blanks are allowed on both sides of the equals sign.
  at = decl.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string::npos || decl[at] != '=') return "";
  at = decl.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos || (decl[at] != '"' && decl[at] != '\'')) return "";
  // The value ends at the same kind of quote that opened it: encoding='GB18030' gives GB18030.
  const size_t close = decl.find(decl[at], at + 1);
  return close == std::string::npos ? "" : decl.substr(at + 1, close - at - 1);
}

}  // namespace

zelk::String FXmlNode::GetName() const { return wide(m_node.name()); }

FXmlNode FXmlNode::FindFirstChild(const wchar_t* tag) const {
  if (!m_node) return {};
  return FXmlNode(m_node.child(utf8(tag).c_str()));
}

// Counts elements only, by the same test as GetChild, so 0 to count - 1 are the valid indexes
// there.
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
    // With children text, a, b and index 1, the text is skipped, a lowers the index to 0 and b is
    // returned.
    if (index-- == 0) return FXmlNode(c);
  }
  return {};
}

// On 0 value is left untouched, so a caller can preset a default. An attribute that is present but
// empty gives 1.
int FXmlNode::GetAttribute(const wchar_t* name, zelk::String& value) const {
  if (!m_node) return 0;
  pugi::xml_attribute a = m_node.attribute(utf8(name).c_str());
  if (!a) return 0;
  zelk::StringHelper::utf8ToWide(a.value(), value);  // into value's own storage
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

// Only a direct child is removed; a deeper descendant gives 0. Handles to the removed subtree are
// invalid afterwards.
int FXmlNode::DeleteChild(const FXmlNode& child) {
  if (!m_node || !child.m_node || child.m_node.parent() != m_node) return 0;
  return m_node.remove_child(child.m_node) ? 1 : 0;
}

void FXmlNode::ClearAllChilds() {
  if (m_node) m_node.remove_children();
}

int FXmlFile::Load(const zelk::String& path) { return Load(utf8(path)); }

// Starts from a closed state, so a failed load leaves no document behind, only the error text.
int FXmlFile::Load(const std::string& path) {
  Close();
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    m_strError = path + ": File was not found";
    return 0;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    m_strError = path + ": Error reading from file/stream";
    return 0;
  }
  // Bytes of UTF-16 or UTF-32 (a byte order mark, or "<?" in two or four
  // bytes) the parser reads itself; any other file is read in the encoding
  // its declaration names, UTF-8 when it names none.
  const bool wide = startsWide(bytes);
  std::string utf8;
  if (!wide) {
    std::string declared = declaredEncoding(bytes);
    const std::string key = zelk::encodingKey(declared);
    std::string failure;
    if (key.empty() || key == "UTF8") {
      const size_t bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      size_t bad = 0;
      // The check starts after the mark, so its length is added back to report an offset in the
      // file: bad 10 becomes byte 13.
      if (!zelk::isValidUtf8(std::string_view(bytes).substr(bom), &bad)) {
        m_strError = path + ": byte " + std::to_string(bad + bom) +
                     " is not valid UTF-8 (a file in another encoding must name it: <?xml version=\"1.0\" "
                     "encoding=\"GB18030\"?>)";
        return 0;
      }
      m_bBom = bom > 0;
      utf8 = std::move(bytes);
    } else if (key.rfind("UTF16", 0) == 0 || key.rfind("UTF32", 0) == 0 || key.rfind("UCS", 0) == 0) {
      m_strError = path + ": declares " + declared + " but is not (no byte order mark, one byte per character)";
      return 0;
    } else if (!zelk::decodeText(declared, bytes, utf8, failure)) {
      m_strError = path + ": " + failure + "; the file is not read (and not rewritten)";
      return 0;
    } else {
      // Set only for converted files; a non-empty name is what makes SaveFile convert back.
      m_strEncoding = declared;
    }
  }
  // An element whose only content is blanks keeps them: a text saved as " " reads back as " ".
  const std::string& text = wide ? bytes : utf8;
  // Converted text still carries its old declaration, so UTF-8 is forced here. parse_full keeps
  // comments, the declaration and the doctype, which a save would otherwise drop.
  pugi::xml_parse_result r = m_doc.load_buffer(text.data(), text.size(), pugi::parse_full | pugi::parse_ws_pcdata_single,
                                               wide ? pugi::encoding_auto : pugi::encoding_utf8);
  if (!r) {
    // Close clears m_strError, so the message must be set after it.
    Close();
    m_strError = path + ": " + r.description() + " at offset " + std::to_string(r.offset);
    return 0;
  }
  if (wide) {
    m_wideEncoding = r.encoding;
    m_bBom = hasBom(bytes);
  }
  // The parser takes fragments; a document has exactly one root element.
  int roots = 0;
  for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element || n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) ++roots;
  // Two sibling elements count 2 and are refused, while comments and the declaration do not count.
  // The second test refuses a lone text node.
  if (roots != 1 || !m_doc.document_element()) {
    Close();
    m_strError = path + ": not a document with one root element";
    return 0;
  }
  // Set last, so a non-empty path means a complete load, which SaveFile relies on.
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
  const unsigned flags = pugi::format_default | (m_bBom ? pugi::format_write_bom : 0u);
  std::ostringstream out;
  std::string bytes;
  if (!m_strEncoding.empty()) {
    // In the file's own encoding, or not at all.
    m_doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string failure;
    if (!zelk::encodeText(m_strEncoding, out.str(), bytes, failure)) {
      m_strError = m_strPath + ": " + failure + "; the file is left as it was";
      return 0;
    }
  } else {
    // UTF-8 files come here too, since m_wideEncoding stays UTF-8 unless Load detected a wide
    // file.
    m_doc.save(out, "  ", flags, m_wideEncoding);
    bytes = out.str();
  }
  return zelk::replaceFileAtomically(m_strPath, bytes, m_strError) ? 1 : 0;
}

void FXmlFile::Close() {
  m_doc.reset();
  m_strPath.clear();
  m_strError.clear();
  m_strEncoding.clear();
  m_wideEncoding = pugi::encoding_utf8;
  m_bBom = false;
}

}  // namespace Ombrin
