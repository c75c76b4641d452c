// The system-information rules that need no system call: reading os-release and meminfo texts
// and writing the JSON text.
#include "marrow/system_info.h"

#include <charconv>
#include <optional>

#include "marrow/json_util.h"

namespace {

// The value of one os-release assignment (the text after '='), or nothing when a quote is not
// closed. Inside double quotes a backslash escapes the characters the shell lets it escape;
// before any other character it stands for itself.
std::optional<std::string> UnquoteValue(std::string_view raw) {
  // Trailing blanks and a carriage return are dropped first, so an unquoted value from a file with
  // CRLF line ends does not keep its '\r'; leading blanks stay part of the value.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
    raw.remove_suffix(1);
  if (raw.empty())
    return std::string();
  if (raw.front() == '\'') {
    // Single quotes are taken literally up to the next quote, backslashes included, and anything
    // after the closing quote is ignored: 'a\b'x gives a\b.
    const size_t end = raw.find('\'', 1);
    if (end == std::string_view::npos)
      return std::nullopt;
    return std::string(raw.substr(1, end - 1));
  }
  if (raw.front() != '"')
    return std::string(raw);
  std::string value;
  // The scan starts after the opening quote and returns at the first unescaped quote. Reaching the
  // end instead means the quote was never closed. For example, "a\"b" gives a"b, while "a\nb"
  // keeps the backslash and n.
  for (size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"')
      return value;
    // A backslash as the last character is kept as itself; the closing quote is then missing, so
    // the result is nothing.
    if (c == '\\' && i + 1 < raw.size()) {
      const char next = raw[i + 1];
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        value.push_back(next);
        ++i;
        continue;
      }
    }
    value.push_back(c);
  }
  return std::nullopt;
}

// The number of a meminfo line's value ("  16318412 kB"), in bytes.
std::optional<uint64_t> MemInfoBytes(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && rest[i] == ' ')
    ++i;
  uint64_t kib = 0;
  const char* begin = rest.data() + i;
  const char* end = rest.data() + rest.size();
  // from_chars takes unsigned decimal digits only, with no sign. A number too large for 64 bits
  // fails with an error rather than wrapping.
  const auto [stop, error] = std::from_chars(begin, end, kib);
  if (error != std::errc() || stop == begin)
    return std::nullopt;
  std::string_view unit(stop, static_cast<size_t>(end - stop));
  while (!unit.empty() && unit.front() == ' ')
    unit.remove_prefix(1);
  while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r'))
    unit.remove_suffix(1);
  // The unit must be exactly kB, read as 1024 bytes, and the check keeps the product within 64
  // bits: 16318412 kB gives 16710053888.
  if (unit != "kB" || kib > UINT64_MAX / 1024)
    return std::nullopt;
  return kib * 1024;
}

}  // namespace

std::string BASSystemInfo::PrettyNameOf(std::string_view osRelease) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::string found;
  // Every line is read, so the last usable PRETTY_NAME wins. One with an unclosed quote leaves the
  // earlier value, and none at all gives an empty string.
  while (!osRelease.empty()) {
    const size_t newline = osRelease.find('\n');
    const std::string_view line = osRelease.substr(0, newline);
    // With no newline left, the whole rest is consumed, so a last line without '\n' still counts.
    osRelease.remove_prefix(newline == std::string_view::npos ? osRelease.size() : newline + 1);
    if (!line.starts_with(kKey))
      continue;
    if (std::optional<std::string> value = UnquoteValue(line.substr(kKey.size())))
      found = std::move(*value);
  }
  return found;
}

std::string BASSystemInfo::SystemText(const std::string& prettyName,
                                      const std::string& kernelRelease) {
  // Either part may be empty; with both, the result reads like Name (release).
  if (prettyName.empty())
    return kernelRelease;
  if (kernelRelease.empty())
    return prettyName;
  return prettyName + " (" + kernelRelease + ")";
}

void BASSystemInfo::ReadMemInfo(std::string_view memInfo, uint64_t* availableBytes,
                                uint64_t* totalBytes) {
  uint64_t available = 0;
  uint64_t total = 0;
  while (!memInfo.empty()) {
    const size_t newline = memInfo.find('\n');
    const std::string_view line = memInfo.substr(0, newline);
    memInfo.remove_prefix(newline == std::string_view::npos ? memInfo.size() : newline + 1);
    uint64_t* target = nullptr;
    std::string_view rest;
    // 13 and 9 are the lengths of the two keys. A missing or unparsable line leaves 0, and a
    // repeated key takes its last value.
    if (line.starts_with("MemAvailable:")) {
      target = &available;
      rest = line.substr(13);
    } else if (line.starts_with("MemTotal:")) {
      target = &total;
      rest = line.substr(9);
    } else {
      continue;
    }
    if (std::optional<uint64_t> bytes = MemInfoBytes(rest))
      *target = *bytes;
  }
  // Either output may be null to skip it.
  if (availableBytes != nullptr)
    *availableBytes = available;
  if (totalBytes != nullptr)
    *totalBytes = total;
}

std::string BASSystemInfo::ToJson(const char* product, const char* version,
                                  const BASSystemInfo& info) {
  rapidjson::Document document;
  document.SetObject();
  auto& allocator = document.GetAllocator();
  AssJsonUtil::AddJsonDictStringValue(document, allocator, "Product", product);
  AssJsonUtil::AddJsonDictStringValue(document, allocator, "Version", version);
  AssJsonUtil::AddJsonDictStringValue(document, allocator, "System", info.system);
  AssJsonUtil::AddJsonDictUInt64Value(document, allocator, "FreeMemSize", info.freeMemBytes);
  AssJsonUtil::AddJsonDictUInt64Value(document, allocator, "TotalMemSize", info.totalMemBytes);
  return AssJsonUtil::ToString(document);
}
