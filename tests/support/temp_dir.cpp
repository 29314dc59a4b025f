/*
 * Creates a uniquely named folder, writes and reads files as raw bytes, and deletes the folder
 * with its owner.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kxtest {

TempDir::TempDir(const std::string& prefix, const std::filesystem::path& parent) {
  // mkdtemp replaces the XXXXXX in place, so it needs this writable copy, which then holds the
  // real name.
  std::string tmpl = (parent / (prefix + "_XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("cannot create a temporary folder " + tmpl + ": " + std::strerror(errno));
  m_path = tmpl;
}

TempDir::~TempDir() {
  // The overload taking an error code does not throw for file system errors, which in a destructor
  // would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
  std::filesystem::path p = file(name);
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  return p;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kxtest
