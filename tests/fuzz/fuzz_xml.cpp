// The XML data-file reader on arbitrary file contents: the encoding found
// from the byte order mark or the declaration, the conversion, the parse,
// and a save back in that encoding (to a file of the fuzzer's own).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/ombrin_xml.h"

namespace {
struct XmlFile {
  std::string path = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/korvex_fuzz_xml_") +
                     std::to_string(::getpid()) + ".xml";
  ~XmlFile() { std::remove(path.c_str()); }
};
const std::string& xmlPath() {
  static const XmlFile file;
  return file.path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(xmlPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  Ombrin::FXmlFile file;
  if (!file.Load(xmlPath())) return 0;
  Ombrin::FXmlNode root = file.GetRoot();
  zelk::String value;
  root.GetAttribute(L"Value0", value);
  root.AddChild(L"Value9").SetText(L"渠道" + root.GetText());
  file.SaveFile();
  return 0;
}
