// The page's files, read and compressed once when the console starts
// (brotli and gzip, for the texts), served from memory with a strong ETag
// (a hash of the content). The references between them (scripts, modules,
// the style sheet, the chart library) carry "?v=" and the hash of all the
// files: asked so, a file is cached for good ("immutable"), since any
// change of any file changes every such address; asked otherwise (the page
// itself), "no-cache": a reload asks again and gets 304 without the file.
// The chart library comes from its own folder as /vendor/echarts.min.js;
// nothing else is read from disk.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tools/web/http_server.h"

namespace kx::web {

class StaticFiles {
 public:
  // Loads every file under pageDir (as /path) and, with a chartDir, the
  // chart library. False, with a reason, when a folder or file cannot be read.
  bool load(const std::string& pageDir, const std::string& chartDir, std::string& error);
  // The answer to a GET or HEAD of path ("/" is /index.html); none when no
  // such file is served.
  std::optional<HttpReply> answer(const HttpRequest& request, const std::string& path,
                                  const std::string& query) const;
  size_t count() const { return m_files.size(); }
  // The hash of all the files, which the references carry as ?v=.
  const std::string& version() const { return m_strVersion; }

 private:
  struct File {
    std::string m_strType;
    std::string m_strHash;
    std::string m_strPlain, m_strGzip, m_strBrotli;  // empty where not compressed
  };
  bool add(const std::string& urlPath, const std::string& diskPath, std::string& error);
  // Gives the references of the page's texts the version; compresses them.
  void finish();
  std::map<std::string, File> m_files;  // constant after load
  std::string m_strVersion;             // constant after load
};

// Compressed forms of a text (empty when it cannot be compressed).
std::string gzipText(const std::string& text);
std::string brotliText(const std::string& text);

}  // namespace kx::web
