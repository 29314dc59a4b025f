// The framework's exception: database failures travel as this and are
// caught by each query operation, which reads message().
#pragma once

#include <exception>
#include <string>

#include "framework/zelk_string.h"

namespace zelk {

class Exception : public std::exception {
 public:
  Exception(const char* source, int line, const char* function, int code, const String& message)
      : m_source(source), m_line(line), m_function(function), m_code(code), m_message(message),
        m_utf8(StringHelper::wideToUtf8(message)) {}

  const String& message() const { return m_message; }
  const char* source() const { return m_source; }
  const char* function() const { return m_function; }
  int code() const { return m_code; }
  int line() const { return m_line; }
  const char* what() const noexcept override { return m_utf8.c_str(); }

 private:
  const char* m_source;
  int m_line;
  const char* m_function;
  int m_code;
  String m_message;
  std::string m_utf8;
};

}  // namespace zelk

#define ZELK_THROW(source, message) \
  throw ::zelk::Exception((source), __LINE__, __func__, -1, (message))
