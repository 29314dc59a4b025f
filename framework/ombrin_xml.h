// XML data files of the core library: a file loaded whole into memory, its
// elements reached and changed through FXmlNode handles, and written back
// atomically (a reader or a crash never sees a cut file). Text in and out
// is wide. A file is read in the encoding it is in: UTF-16 or UTF-32 (by
// their byte order mark), else the encoding its declaration names (GB2312,
// GBK, GB18030, ...), else UTF-8; and saved in that same encoding. A file
// whose bytes are not valid in its encoding, or whose encoding is not
// known, does not load; a save that the encoding cannot hold (a character
// outside GB2312, say) fails and leaves the file as it was.
// Not thread safe: one file object belongs to one thread at a time.
#pragma once

#include <pugixml.hpp>

#include <string>

#include "framework/zelk_string.h"

namespace Ombrin {

// A handle to one element of a loaded file; null when there is none. Valid
// while its file stays loaded and the element is not deleted.
class FXmlNode {
 public:
  FXmlNode() = default;
  explicit FXmlNode(pugi::xml_node node) : m_node(node.type() == pugi::node_element ? node : pugi::xml_node()) {}

  // True when the handle names no element.
  bool IsNull() const { return !m_node; }
  explicit operator bool() const { return static_cast<bool>(m_node); }
  bool operator==(const FXmlNode& o) const { return m_node == o.m_node; }

  // The element's tag.
  zelk::String GetName() const;
  // First child element with that tag, or a null handle.
  FXmlNode FindFirstChild(const wchar_t* tag) const;
  // Number of child elements.
  int GetChildCount() const;
  // Child element by index in document order, or a null handle. Walks from
  // the first child: a loop over all children uses ForEachChild.
  FXmlNode GetChild(int index) const;
  // Calls f(child) for every child element, in document order, in one walk.
  template <class F>
  void ForEachChild(F&& f) const {
    for (pugi::xml_node c = m_node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) f(FXmlNode(c));
  }
  // Non-zero when the attribute is present; its value goes to value.
  int GetAttribute(const wchar_t* name, zelk::String& value) const;
  // Creates or replaces the attribute.
  void SetAttribute(const wchar_t* name, const zelk::String& value);
  // The element's text (its first text child); empty when it has none.
  zelk::String GetText() const;
  // Replaces the element's first text child, or adds one.
  void SetText(const zelk::String& text);
  // Appends a new child element with that tag; null handle on a null node.
  FXmlNode AddChild(const wchar_t* tag);
  // Removes the child element with its content; non-zero when it was a child.
  int DeleteChild(const FXmlNode& child);
  // Removes every child node (elements, text, comments).
  void ClearAllChilds();

 private:
  pugi::xml_node m_node;
};

class FXmlFile {
 public:
  // Reads and parses the file; non-zero on success. A failed load leaves
  // the object empty.
  int Load(const zelk::String& path);
  int Load(const std::string& path);
  // The root element, or a null handle when none is loaded.
  FXmlNode GetRoot() const;
  // Writes the document back to the loaded path through a temporary file
  // in the same folder (written, flushed to disk, renamed over the
  // original). Non-zero on success; on failure the original is untouched.
  int SaveFile();
  // Forgets the document.
  void Close();
  // Why the last Load or SaveFile failed (for log lines).
  const std::string& LastError() const { return m_strError; }

 private:
  pugi::xml_document m_doc;
  std::string m_strPath;  // empty while nothing is loaded
  std::string m_strError;
  // The file's encoding: m_strEncoding as declared when one the parser does
  // not read itself (converted through iconv), else m_wideEncoding; with a
  // byte order mark or without.
  std::string m_strEncoding;
  pugi::xml_encoding m_wideEncoding = pugi::encoding_utf8;
  bool m_bBom = false;
};

}  // namespace Ombrin
