/*
 * Reads the page's files into memory once and answers requests from there. load walks the folder
 * through add, which stores a file's text, type and hash under its URL path, and calls finish when
 * the set is complete. finish derives the version from all the hashes, writes it into the
 * references and compresses the results, so it must come last. answer then only looks up that map
 * and chooses the coding, the cache rule and, for a tag the browser already has, a 304.
 */
#include "tools/web/static_files.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kx::web {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

const char* mediaType(const std::string& ext) {
  static const std::map<std::string, const char*> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"}, {".map", "application/json; charset=utf-8"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Tests prefixes because the table's types carry a charset after the name: "application/json;
// charset=utf-8" passes, "image/png" does not.
bool compressible(const std::string& type) {
  return type.rfind("text/", 0) == 0 || type.rfind("application/json", 0) == 0 || type.rfind("image/svg", 0) == 0;
}

std::string contentHash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // Keeps 12 of the 32 digest bytes, which makes 24 hex characters.
  for (unsigned i = 0; i < 12 && i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Does the Accept-Encoding header take this coding (a q of 0 refuses it)?
bool accepts(std::string_view header, std::string_view coding) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    pos = end + 1;
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const size_t semi = item.find(';');
    // Without a semicolon semi is npos and substr takes the whole item. The name must equal the
    // coding exactly, so "*" matches none.
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != coding) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    return params.find("q=0") == std::string_view::npos || params.find("q=0.") != std::string_view::npos;
  }
  return false;
}

}  // namespace

std::string gzipText(const std::string& text) {
  z_stream z{};
  // 15 + 16 asks zlib for its largest window and a gzip header and trailer instead of the zlib
  // wrapper, as the coding "gzip" needs.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound is the worst case for this stream's settings, so the single deflate with Z_FINISH
  // has room to complete; any result but Z_STREAM_END gives an empty text.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END ? out : std::string();
}

std::string brotliText(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  if (size == 0) return {};
  std::string out(size, '\0');
  // size goes in as the room in out and comes back as the length written, hence the resize below.
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

bool StaticFiles::add(const std::string& urlPath, const std::string& diskPath, std::string& error) {
  std::ifstream in(diskPath, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  // An empty file makes the insertion fail on data, not on in, so it is still stored, with an
  // empty text.
  if (!in) {
    error = "cannot read " + diskPath;
    return false;
  }
  File f;
  f.m_strPlain = data.str();
  f.m_strType = mediaType(fs::path(diskPath).extension().string());
  f.m_strHash = contentHash(f.m_strPlain);
  m_files[urlPath] = std::move(f);
  return true;
}

void StaticFiles::finish() {
  std::string all;
  // The map iterates in path order, so the version does not depend on the order of the folder
  // walk. It uses the hashes from before the rewriting below, since a text cannot contain a hash
  // that is computed from itself.
  for (const auto& [path, f] : m_files) all += path + f.m_strHash;
  m_strVersion = contentHash(all);
  // A quoted reference to a script, module or style sheet of the page:
  // "./x.js", "../x.js", "js/app.js", "/vendor/echarts.min.js", "app.css".
  static const std::regex reference(R"re((["'])((?:\.{1,2}/|/)?[A-Za-z0-9_][A-Za-z0-9_./-]*\.(?:js|css))\1)re");
  for (auto& [path, f] : m_files) {
    if (f.m_strType.rfind("text/javascript", 0) == 0 || f.m_strType.rfind("text/html", 0) == 0) {
      // With version V, "./x.js" becomes "./x.js?v=V" inside the same quotes. The text has
      // changed, so its hash is taken again for the ETag.
      f.m_strPlain = std::regex_replace(f.m_strPlain, reference, "$1$2?v=" + m_strVersion + "$1");
      f.m_strHash = contentHash(f.m_strPlain);
    }
    // Runs after the rewriting so that the compressed forms carry the version too. Texts of up to
    // 256 bytes keep empty compressed forms, which answer reads as "send it plain".
    if (compressible(f.m_strType) && f.m_strPlain.size() > 256) {
      f.m_strGzip = gzipText(f.m_strPlain);
      f.m_strBrotli = brotliText(f.m_strPlain);
    }
  }
}

bool StaticFiles::load(const std::string& pageDir, const std::string& chartDir, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(pageDir, ec)) {
    error = "the page folder " + pageDir + " is missing";
    return false;
  }
  for (auto it = fs::recursive_directory_iterator(pageDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // generic_string uses forward slashes on every platform: js/app.js under pageDir is served as
    // "/js/app.js".
    const std::string rel = fs::relative(it->path(), pageDir).generic_string();
    if (!add("/" + rel, it->path().string(), error)) return false;
  }
  if (!chartDir.empty()) {
    const fs::path chart = fs::path(chartDir) / "echarts.min.js";
    if (!fs::is_regular_file(chart, ec)) {
      error = "the chart library " + chart.string() + " is missing (scripts/deps installs it)";
      return false;
    }
    // Comes after the page's files, so it replaces a page file of the same URL path.
    if (!add("/vendor/echarts.min.js", chart.string(), error)) return false;
  }
  finish();
  return true;
}

std::optional<HttpReply> StaticFiles::answer(const HttpRequest& request, const std::string& path,
                                            const std::string& query) const {
  auto it = m_files.find(path == "/" ? "/index.html" : path);
  if (it == m_files.end()) return std::nullopt;
  const File& f = it->second;
  const std::string_view acceptHeader = request[http::field::accept_encoding];
  const std::string* body = &f.m_strPlain;
  std::string coding, tag = f.m_strHash;
  // Brotli is tried first, so a browser that takes both codings gets it.
  if (!f.m_strBrotli.empty() && accepts(acceptHeader, "br")) {
    body = &f.m_strBrotli;
    coding = "br";
  } else if (!f.m_strGzip.empty() && accepts(acceptHeader, "gzip")) {
    body = &f.m_strGzip;
    coding = "gzip";
  }
  if (!coding.empty()) tag += "-" + coding;
  HttpReply r;
  r.header("ETag", "\"" + tag + "\"");
  // Only the current version is cached for a year (31536000 seconds). An older "?v=" gets today's
  // content and must not be pinned to it, so it is answered "no-cache".
  r.header("Cache-Control", query == "v=" + m_strVersion ? "max-age=31536000, immutable" : "no-cache");
  // Set on the plain answer too: a shared cache must not hand one browser's coding to another.
  if (!f.m_strGzip.empty()) r.header("Vary", "Accept-Encoding");
  const std::string_view match = request[http::field::if_none_match];
  // The closing quote is left out of the search so that the plain tag and those ending in "-br" or
  // "-gzip" all match: they stand for the same text.
  if (!match.empty() && (match == "*" || match.find("\"" + f.m_strHash) != std::string_view::npos)) {
    r.m_iStatus = 304;
    return r;
  }
  r.m_strContentType = f.m_strType;
  if (!coding.empty()) r.header("Content-Encoding", coding);
  if (request.method() != http::verb::head) r.m_strBody = *body;
  return r;
}

}  // namespace kx::web

