// A fresh folder for one test (or one fixture), removed with everything in
// it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace kxtest {

class TempDir {
 public:
  // Creates <parent>/<prefix>_XXXXXX (mkdtemp). Throws std::runtime_error when it cannot.
  explicit TempDir(const std::string& prefix, const std::filesystem::path& parent = "/tmp");
  // Removes the folder and everything in it; errors are ignored.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, absolute.
  const std::filesystem::path& path() const { return m_path; }
  // A name inside the folder (the file need not exist).
  std::filesystem::path file(const std::string& name) const { return m_path / name; }
  // Writes the file with these bytes (replacing it); its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path m_path;  // constant after construction
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace kxtest
