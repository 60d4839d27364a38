#include "support/zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace support {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;  // deflate
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMostEntries = std::numeric_limits<std::uint16_t>::max();

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

struct DosStamp {
  std::uint16_t time;
  std::uint16_t date;
};

// Outside the fields' years, the nearest date they hold.
DosStamp dosStamp(const platform::LocalTime& t) {
  if (t.year < 1980) return {0, (1 << 5) | 1};
  if (t.year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  return {static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2)),
          static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day)};
}

// zlib counts in 32-bit units: the bytes go through in pieces that fit.
std::uint32_t crcOf(const std::string& bytes) {
  uLong crc = ::crc32(0, Z_NULL, 0);
  for (std::size_t done = 0; done < bytes.size();) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), piece);
    done += piece;
  }
  return static_cast<std::uint32_t>(crc);
}

// Raw deflate, as a zip entry holds it (no zlib header or trailer).
failure::Result<std::string> deflated(const std::string& bytes) {
  z_stream stream{};
  if (int status = ::deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      status != Z_OK)
    return failure::Failure{static_cast<unsigned long>(-status), "zlib: cannot start deflating"};
  std::string out(::deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = ::deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  ::deflateEnd(&stream);
  // With the bound's room, one call ends the stream.
  if (status != Z_STREAM_END) return failure::Failure{static_cast<unsigned long>(-status), "zlib: cannot deflate"};
  return out;
}

struct Written {
  const ZipEntry* entry;
  std::uint32_t crc;
  std::uint32_t compressedSize;
  std::uint32_t offset;
};

// The fields that the local and the central header share, from "version needed" to the name's length.
void putCommonFields(std::string& out, const Written& w, const DosStamp& stamp) {
  put16(out, kVersionNeeded);
  put16(out, kUtf8Names);
  put16(out, kDeflated);
  put16(out, stamp.time);
  put16(out, stamp.date);
  put32(out, w.crc);
  put32(out, w.compressedSize);
  put32(out, static_cast<std::uint32_t>(w.entry->bytes.size()));
  put16(out, static_cast<std::uint32_t>(w.entry->name.size()));
  put16(out, 0);  // no extra field
}

void putCentralHeader(std::string& out, const Written& w, const DosStamp& stamp) {
  put32(out, kCentralHeaderSignature);
  put16(out, kVersionNeeded);  // made by: MS-DOS attributes, version 2.0
  putCommonFields(out, w, stamp);
  put16(out, 0);  // no comment
  put16(out, 0);  // disk 0
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, w.offset);
  out += w.entry->name;
}

void putEnd(std::string& out, std::size_t entries, std::uint32_t directoryOffset) {
  const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryOffset);
  put32(out, kEndSignature);
  put16(out, 0);  // this disk
  put16(out, 0);  // the directory's disk
  put16(out, static_cast<std::uint32_t>(entries));
  put16(out, static_cast<std::uint32_t>(entries));
  put32(out, directorySize);
  put32(out, directoryOffset);
  put16(out, 0);  // no comment
}

failure::Failure tooLarge(const std::string& what) {
  return {0, what + " is too large for a zip archive without zip64"};
}

}  // namespace

failure::Result<std::string> zipArchive(std::span<const ZipEntry> entries, const platform::LocalTime& modified) {
  if (entries.size() > kMostEntries) return tooLarge("the number of entries");
  const DosStamp stamp = dosStamp(modified);
  std::string out;
  std::vector<Written> written;
  for (const ZipEntry& entry : entries) {
    if (entry.bytes.size() > kLargest || entry.name.size() > kMostEntries) return tooLarge(entry.name);
    failure::Result<std::string> data = deflated(entry.bytes);
    if (!data) return data.failure();
    if (out.size() + data->size() + entry.name.size() + 30 > kLargest) return tooLarge("the archive");
    const Written w{&entry, crcOf(entry.bytes), static_cast<std::uint32_t>(data->size()),
                    static_cast<std::uint32_t>(out.size())};
    put32(out, kLocalHeaderSignature);
    putCommonFields(out, w, stamp);
    out += entry.name;
    out += *data;
    written.push_back(w);
  }
  const std::uint64_t directoryOffset = out.size();
  for (const Written& w : written) putCentralHeader(out, w, stamp);
  if (out.size() + 22 > kLargest) return tooLarge("the archive");
  putEnd(out, written.size(), static_cast<std::uint32_t>(directoryOffset));
  return out;
}

}  // namespace support
