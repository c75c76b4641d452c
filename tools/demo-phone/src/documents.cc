// Small PDF documents (standard fonts, WinAnsi text, a correct cross-reference table) and a
// stored ZIP archive.
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "media.h"

namespace demo_phone {
namespace {

// UTF-8 to the Latin-1 range of WinAnsiEncoding; other characters become '?'. Bytes that would
// end the string or start an escape are escaped.
std::string PdfString(std::string_view utf8) {
  std::string out = "(";
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned cp = '?';
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3fu);
      len = 2;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
    }
    i += len;
    if (cp > 0xff || (cp >= 0x80 && cp < 0xa0))
      cp = '?';
    if (cp == '(' || cp == ')' || cp == '\\')
      out += '\\';
    if (cp < 0x20 || cp >= 0x80) {
      char octal[8];
      std::snprintf(octal, sizeof(octal), "\\%03o", cp);
      out += octal;
    } else {
      out += static_cast<char>(cp);
    }
  }
  out += ")";
  return out;
}

void Append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void PutLe16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(Bytes& out, std::uint32_t v) {
  PutLe16(out, v & 0xffff);
  PutLe16(out, v >> 16);
}

}  // namespace

Bytes PdfDocument(std::string_view documentTitle, const std::vector<PdfPage>& pages) {
  if (pages.empty())
    throw std::runtime_error("a PDF needs at least one page");
  // Objects: 1 catalog, 2 page tree, 3 info, 4 regular font, 5 bold font, then a page object and
  // its content stream for each page.
  std::vector<std::string> objects;
  const size_t firstPage = 6;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i)
    kids += std::to_string(firstPage + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                    " >>");
  objects.push_back("<< /Title " + PdfString(documentTitle) +
                    " /Producer (Ostrevan demo phone) /CreationDate (D:20240301120000Z) >>");
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string content = "BT /F2 18 Tf 56 770 Td " + PdfString(pages[i].title) + " Tj ET\n";
    content += "0.2 0.4 0.7 RG 2 w 56 755 m 539 755 l S\n";
    content += "BT /F1 11 Tf 14 TL 56 728 Td\n";
    for (const std::string& line : pages[i].lines)
      content += PdfString(line) + " Tj T*\n";
    content += "ET\n";
    content += "BT /F1 8 Tf 56 40 Td " +
               PdfString("Page " + std::to_string(i + 1) + " of " + std::to_string(pages.size())) +
               " Tj ET\n";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
        "<< /F1 4 0 R /F2 5 0 R >> >> /Contents " +
        std::to_string(firstPage + 2 * i + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "endstream");
  }

  Bytes out;
  Append(out, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    Append(out, std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
  }
  const size_t xref = out.size();
  Append(out, "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n");
  for (size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
    Append(out, entry);
  }
  Append(out, "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
                  " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  return out;
}

Bytes ZipStored(const std::vector<std::pair<std::string, Bytes>>& files) {
  // A fixed DOS date and time (2024-03-01 12:00) keeps the archive reproducible.
  constexpr std::uint32_t kDosTime = 12u << 11;
  constexpr std::uint32_t kDosDate = ((2024u - 1980u) << 9) | (3u << 5) | 1u;
  Bytes out;
  Bytes central;
  for (const auto& [name, data] : files) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto nameSize = static_cast<std::uint32_t>(name.size());
    const auto offset = static_cast<std::uint32_t>(out.size());
    PutLe32(out, 0x04034b50);
    PutLe16(out, 10);  // version needed: 1.0
    PutLe16(out, 0);   // flags
    PutLe16(out, 0);   // method: stored
    PutLe16(out, kDosTime);
    PutLe16(out, kDosDate);
    PutLe32(out, crc);
    PutLe32(out, size);
    PutLe32(out, size);
    PutLe16(out, nameSize);
    PutLe16(out, 0);
    Append(out, name);
    out.insert(out.end(), data.begin(), data.end());

    PutLe32(central, 0x02014b50);
    PutLe16(central, 0x031e);  // made by: Unix, 3.0
    PutLe16(central, 10);
    PutLe16(central, 0);
    PutLe16(central, 0);
    PutLe16(central, kDosTime);
    PutLe16(central, kDosDate);
    PutLe32(central, crc);
    PutLe32(central, size);
    PutLe32(central, size);
    PutLe16(central, nameSize);
    PutLe16(central, 0);               // extra
    PutLe16(central, 0);               // comment
    PutLe16(central, 0);               // disk
    PutLe16(central, 0);               // internal attributes
    PutLe32(central, 0100644u << 16);  // external attributes: a regular file, rw-r--r--
    PutLe32(central, offset);
    Append(central, name);
  }
  const auto centralOffset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  PutLe32(out, 0x06054b50);
  PutLe16(out, 0);
  PutLe16(out, 0);
  PutLe16(out, static_cast<std::uint32_t>(files.size()));
  PutLe16(out, static_cast<std::uint32_t>(files.size()));
  PutLe32(out, static_cast<std::uint32_t>(central.size()));
  PutLe32(out, centralOffset);
  PutLe16(out, 0);
  return out;
}

}  // namespace demo_phone
