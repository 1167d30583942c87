/*
 * Turns central directory records into what an installer needs: decoded names, a readability
 * check, safe relative paths, Unix modes and the entries' bytes. zip_entry_data_offset reads an
 * entry's local header to find where its data begins and bounds that data by the directory's
 * offset. ZipEntryData::start uses that offset to reset a State, and read then returns stored
 * bytes as they are or inflated bytes from buffered compressed input. Once the data ends, read
 * checks the total size and the CRC-32. Every file read is a pread at an offset kept in the State,
 * so readers sharing one descriptor do not disturb each other's positions.
 */
#include "install/zip_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "install/inflater.h"
#include "install/little_endian.h"
#include "install/zip_central_directory.h"
#include "platform/fs/os_error.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kStrongEncryptionFlag = 0x0040;
constexpr std::uint8_t kHostDos = 0;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kInputSize = 256 * 1024;

// Characters for bytes 0x80 through 0xff, indexed by byte minus 0x80; lower bytes decode as
// themselves.
constexpr char16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

// Encodes one 16-bit code unit as one, two or three UTF-8 bytes. For example, 0x00fc is below
// 0x800, giving 0xc3 0xbc.
void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}


}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    // Each byte yields exactly one character, so the reservation is a lower bound: upper-half
    // bytes grow to two or three bytes.
    append_utf8(out, b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80]);
  }
  return out;
}

ZipEntryInfo zip_entry_info(const ZipCentralRecord& record) {
  ZipEntryInfo info;
  // Bit 11 of the flags marks the name bytes as UTF-8; without it they are read as code page 437.
  info.name = (record.flags & kUtf8NameFlag) != 0 ? utf8_lossy(record.raw_name) : cp437_to_utf8(record.raw_name);
  info.host = static_cast<std::uint8_t>(record.version_made_by >> 8);
  info.external_attributes = record.external_attributes;
  return info;
}

Status zip_entry_check(const ZipCentralRecord& record) {
  // Either encryption bit alone is enough to refuse the entry.
  if ((record.flags & (kEncryptedFlag | kStrongEncryptionFlag)) != 0) {
    return fail("unsupported Zip archive: Password required to decrypt file");
  }
  if (record.method != kStored && record.method != kDeflated) {
    return fail("unsupported Zip archive: Compression method not supported");
  }
  return {};
}

struct ZipEntryData::State {
  Inflater inflater{Inflater::Wrapper::raw};
  std::unique_ptr<std::uint8_t[]> input = std::make_unique<std::uint8_t[]>(kInputSize);
  int fd = -1;
  std::uint16_t method = 0;
  std::uint32_t expected_crc = 0;
  std::uint32_t crc = 0;
  std::uint64_t next = 0;      // file offset of the next unread compressed byte
  std::uint64_t left = 0;      // compressed bytes not yet read from the file
  std::uint64_t expected_size = 0;
  std::uint64_t produced = 0;
  std::size_t start = 0;       // unread bytes input[start, end)
  std::size_t end = 0;
  bool stream_done = false;  // the deflate stream ended: only the checks remain
  bool finished = false;

  Result<void> refill() {
    // Reads at most one buffer and never past the entry's compressed bytes. read refills only once
    // the buffer is used up, so overwriting from index 0 loses nothing.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputSize));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, input.get() + got, want - got, static_cast<off_t>(next + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("i/o error: " + last_os_error_text());
      if (n == 0) return fail("i/o error: unexpected end of file");
      got += static_cast<std::size_t>(n);
    }
    next += got;
    left -= got;
    start = 0;
    end = got;
    return {};
  }

  // Reached only when no more output can come: both the byte count and the CRC must match before 0
  // is returned, and `finished` makes later reads return 0 at once.
  Result<std::size_t> end_of_data() {
    if (produced != expected_size) return fail("incomplete deflate stream");
    if (crc != expected_crc) return fail("Invalid checksum");
    finished = true;
    return 0;
  }
};

ZipEntryData::ZipEntryData() : state_(std::make_unique<State>()) {}
ZipEntryData::~ZipEntryData() = default;

Result<std::uint64_t> zip_entry_data_offset(int fd, std::uint64_t data_limit, const ZipCentralRecord& record) {
  std::uint8_t header[kLocalHeaderSize];
  std::size_t got = 0;
  while (got < sizeof header) {
    // A file that ends inside the header stops the loop and is reported below as an invalid
    // header, not as an i/o error.
    const ssize_t n = ::pread(fd, header + got, sizeof header - got, static_cast<off_t>(record.local_header_offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("i/o error: " + last_os_error_text());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof header || read_le(header, 4) != kLocalSignature) return fail("invalid Zip archive: Invalid local file header");
  // The local name and extra lengths at 26 and 28 may differ from the directory's, so the data
  // offset comes from here. For example, a header at 1000 with a 10-byte name and no extra gives
  // 1040.
  const std::uint64_t data_at = record.local_header_offset + kLocalHeaderSize + read_le(header + 26, 2) + read_le(header + 28, 2);
  // The subtraction keeps data_at + compressed_size from overflowing; the data must end at or
  // before data_limit.
  if (data_at > data_limit || record.compressed_size > data_limit - data_at) {
    return fail("invalid Zip archive: Entry data lies outside the archive");
  }
  return data_at;
}

Status ZipEntryData::start(int fd, std::uint64_t data_limit, const ZipCentralRecord& record) {
  State& s = *state_;
  auto data_at = zip_entry_data_offset(fd, data_limit, record);
  if (!data_at) return fail(data_at.error());
  // Stored bytes are copied as they are, so a differing compressed size would put read's end at
  // the wrong place.
  if (record.method == kStored && record.compressed_size != record.uncompressed_size) {
    return fail("invalid Zip archive: Stored entry sizes differ");
  }
  // Every field is reset so that one reader can move on to the next entry; resetting the inflater
  // drops the previous stream.
  s.inflater.reset();
  s.fd = fd;
  s.method = record.method;
  s.expected_crc = record.crc32;
  s.crc = 0;
  s.next = *data_at;
  s.left = record.compressed_size;
  s.expected_size = record.uncompressed_size;
  s.produced = 0;
  s.start = s.end = 0;
  s.stream_done = false;
  s.finished = false;
  return {};
}

Result<std::size_t> ZipEntryData::read(std::span<std::uint8_t> out) {
  State& s = *state_;
  // An empty buffer also gets 0, and nothing advances.
  if (s.finished || out.empty()) return 0;
  if (s.method == kStored) {
    if (s.produced == s.expected_size) return s.end_of_data();
    // pread may return fewer bytes than `want`; that shorter count is passed on, and `next`
    // advances only by it.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), s.expected_size - s.produced));
    ssize_t n;
    do {
      n = ::pread(s.fd, out.data(), want, static_cast<off_t>(s.next));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail("i/o error: " + last_os_error_text());
    if (n == 0) return fail("i/o error: unexpected end of file");
    s.next += static_cast<std::uint64_t>(n);
    s.produced += static_cast<std::uint64_t>(n);
    // The CRC runs over exactly the bytes read so far.
    s.crc = crc32_update(s.crc, out.first(static_cast<std::size_t>(n)));
    return static_cast<std::size_t>(n);
  }
  for (;;) {
    if (s.stream_done) return s.end_of_data();
    // Refills only when the buffer is used up and compressed bytes remain. With none left, the
    // inflater still runs on empty input so it can release output it holds.
    if (s.start == s.end && s.left > 0) {
      if (auto filled = s.refill(); !filled) return fail(filled.error());
    }
    auto step = s.inflater.run(std::span(s.input.get() + s.start, s.end - s.start), out);
    if (!step) return fail(step.error());
    s.start += step->consumed;
    s.produced += step->produced;
    // Output beyond the declared size is damage, caught as soon as it appears.
    if (s.produced > s.expected_size) return fail("corrupt deflate stream");
    if (step->finished) {
      s.stream_done = true;
      // For deflated entries the CRC comes from the inflater rather than being computed here.
      s.crc = s.inflater.crc();
    }
    // A step that produces nothing, such as one that consumed only input, loops again instead of
    // returning 0, which would mean the end.
    if (step->produced > 0) return step->produced;
    // No output, no end of stream and no input left means the stream was cut short.
    if (!s.stream_done && s.start == s.end && s.left == 0) return fail("incomplete deflate stream");
  }
}

std::optional<std::string> zip_entry_relative_path(const ZipEntryInfo& entry) {
  const std::string& name = entry.name;
  // A NUL would cut the name short wherever it is passed on as a C string.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  if (!name.empty() && name.front() == '/') return std::nullopt;
  long depth = 0;
  std::size_t start = 0;
  // The `<=` also visits the part after the last "/", empty for "dir/". depth counts the levels
  // below the top: "a/../../x" goes 1, 0, -1 and is refused.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part(name.data() + start, end - start);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  // The name comes back unchanged; backslashes are not treated as separators.
  return name;
}

bool zip_entry_is_directory(const ZipEntryInfo& entry) {
  return !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
}

std::optional<std::uint32_t> zip_entry_mode(const ZipEntryInfo& entry) {
  const std::uint32_t attributes = entry.external_attributes;
  // Zero attributes give no mode whatever the host.
  if (attributes == 0) return std::nullopt;
  switch (entry.host) {
    case kHostUnix:
      // The upper 16 bits are taken whole, file type bits included.
      return attributes >> 16;
    case kHostDos: {
      // Bit 0x10 marks a directory and 0x01 read-only. The 0555 mask removes the type bits too, so
      // 0100664 becomes 0444.
      std::uint32_t mode = (attributes & 0x10) != 0 ? 040775 : 0100664;
      if ((attributes & 0x01) != 0) mode &= 0555;
      return mode;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qn
